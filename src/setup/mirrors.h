// The Flutter mirrors for mainland China: the installer sets them as
// PUB_HOSTED_URL and FLUTTER_STORAGE_BASE_URL, and the endpoint scan never
// reports addresses on their domain.
#pragma once

#include <string_view>

namespace setup {

inline constexpr std::string_view PUB_HOSTED_URL = "https://pub.flutter-io.cn";
inline constexpr std::string_view FLUTTER_STORAGE_BASE_URL = "https://storage.flutter-io.cn";
// The domain both mirrors live on.
inline constexpr std::string_view MIRROR_DOMAIN = "flutter-io.cn";

}  // namespace setup
