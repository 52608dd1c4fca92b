// Where the installed JDKs and the Android SDK are.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace setup {

// The JDK homes under ~/Library/Java/JavaVirtualMachines ("{entry}/Contents/Home"
// with a "bin" folder), ascending; callers that want one take the last.
std::vector<std::filesystem::path> installed_jdks();

// The first of ANDROID_HOME, ANDROID_SDK_ROOT, ~/Library/Android/sdk and
// ~/Android/Sdk that holds a "platform-tools" or a "build-tools" folder.
std::optional<std::filesystem::path> find_android_sdk();

}  // namespace setup
