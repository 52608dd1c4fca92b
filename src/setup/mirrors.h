// The download addresses of the tool-chain installer (https, no trailing
// "/"): the Flutter mirrors for mainland China, which the installer sets as
// PUB_HOSTED_URL and FLUTTER_STORAGE_BASE_URL and whose domain the endpoint
// scan never reports, an open-source mirror site for the JDK and Homebrew,
// and the upstream hosts of the JDK and of the Android command-line tools.
#pragma once

#include <string_view>

namespace setup {

inline constexpr std::string_view PUB_HOSTED_URL = "https://pub.flutter-io.cn";
inline constexpr std::string_view FLUTTER_STORAGE_BASE_URL = "https://storage.flutter-io.cn";
// The domain both Flutter mirrors live on.
inline constexpr std::string_view MIRROR_DOMAIN = "flutter-io.cn";

inline constexpr std::string_view OPEN_SOURCE_MIRROR = "https://mirrors.tuna.tsinghua.edu.cn";
inline constexpr std::string_view ADOPTIUM_API = "https://api.adoptium.net";
inline constexpr std::string_view ANDROID_REPOSITORY = "https://dl.google.com";

}  // namespace setup
