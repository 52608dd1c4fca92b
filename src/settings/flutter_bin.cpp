/*
 * Finds the flutter program: the search path when the settings give no Flutter path, else the
 * first regular file among path/bin/flutter, path/flutter and the path itself.
 */
#include "settings/flutter_bin.h"

#include "settings/settings.h"
#include "util/process.h"
#include "util/text.h"

namespace settings {

namespace fs = std::filesystem;

Result<fs::path> flutter_bin() {
  std::string configured(util::trim(load().flutterPath));
  if (configured.empty()) {
    if (auto found = util::find_executable("flutter")) return *found;
    return fail("未找到 Flutter SDK，请在「设置」中指定 Flutter 路径");
  }
  fs::path p(configured);
  for (const fs::path& candidate : {p / "bin" / "flutter", p / "flutter", p}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return fail("设置中的 Flutter 路径无效: {}", configured);
}

}  // namespace settings
