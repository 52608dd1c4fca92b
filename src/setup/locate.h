// Where the installed JDKs and the Android SDK are.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "setup/host.h"

namespace setup {

// The JDK homes in the installer's JDK folder of the home (see jdk_folder:
// "{entry}/Contents/Home" on a Mac, "{entry}" elsewhere) that hold a "bin"
// folder, in the version order of the entries' names (util::version_less);
// callers that want one take the last, the newest.
std::vector<std::filesystem::path> installed_jdks(const Host& host = this_host());

// The first of ANDROID_HOME, ANDROID_SDK_ROOT, ~/Library/Android/sdk and
// ~/Android/Sdk that holds a "platform-tools" or a "build-tools" folder.
std::optional<std::filesystem::path> find_android_sdk();

}  // namespace setup
