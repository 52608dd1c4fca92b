// The download addresses of the tool-chain installer (https, no trailing
// "/"): the Flutter mirrors for mainland China, which the installer sets as
// PUB_HOSTED_URL and FLUTTER_STORAGE_BASE_URL and whose domain the endpoint
// scan never reports, an open-source mirror site for the JDK and Homebrew,
// the upstream hosts of the JDK and of the Android command-line tools, and
// the revision of Homebrew's installer that may run.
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

// Homebrew's installer (the repository Homebrew/install, which the
// open-source mirror carries as git/homebrew/install.git) is run only at the
// reviewed revision (merged 2026-07-24), whose install.sh of 33,889 bytes has
// this SHA-256.
inline constexpr std::string_view HOMEBREW_INSTALL_REVISION = "ca0130bd52235f2fcb2bf23cfdda004bc5d250c1";
inline constexpr std::string_view HOMEBREW_INSTALL_SHA256 =
    "8ff338091a5e10bb5fc040b38316648110f42feff057ecf9feaab51fd0a13ef9";

}  // namespace setup
