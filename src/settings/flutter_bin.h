// Where the `flutter` program is: the settings' Flutter path, else the login
// shell's search path.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace settings {

// The settings are read afresh on every call. Failures:
// "设置中的 Flutter 路径无效: {trimmed path}" and
// "未找到 Flutter SDK，请在「设置」中指定 Flutter 路径".
Result<std::filesystem::path> flutter_bin();

}  // namespace settings
