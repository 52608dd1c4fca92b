// The Windows icon file and the web favicon and progressive-web-app icons.
#include "icons/codec.h"
#include "icons/files.h"
#include "icons/sets.h"
#include "util/files.h"

namespace icons {

Result<std::string> windows_set(const Run& run) {
  std::vector<Image> images;
  for (std::uint32_t side : {16, 24, 32, 48, 64, 128, 256}) images.push_back(resample(run.source, side));
  auto ico = util::ctx(encode_ico(images), "ICO 编码失败");
  if (!ico) return std::unexpected(ico.error());
  const fs::path path = run.project / "windows/runner/resources/app_icon.ico";
  if (auto s = util::ctx(util::create_dirs(path.parent_path()), "创建目录失败"); !s)
    return std::unexpected(s.error());
  if (auto s = util::ctx(util::replace_file(path, *ico), "写入 ico 失败"); !s)
    return std::unexpected(s.error());
  return std::string("Windows: 已生成 app_icon.ico（16 ~ 256 共 7 种尺寸）");
}

Result<std::string> web_set(const Run& run) {
  const fs::path web = run.project / "web";
  if (auto s = save_rgba(web / "favicon.png", resample(run.source, 32)); !s)
    return std::unexpected(s.error());
  for (std::uint32_t side : {192, 512}) {
    if (auto s = save_rgba(web / util::fmt("icons/Icon-{}.png", side), resample(run.source, side)); !s)
      return std::unexpected(s.error());
    Image maskable = padded(run.source, side, &run.background, 0.8f);
    if (auto s = save_rgba(web / util::fmt("icons/Icon-maskable-{}.png", side), maskable); !s)
      return std::unexpected(s.error());
  }
  return std::string("Web: 已生成 favicon 与 PWA 图标");
}

}  // namespace icons
