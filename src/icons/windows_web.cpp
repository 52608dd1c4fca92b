// The Windows icon file and the web favicon and progressive-web-app icons.
#include "icons/codec.h"
#include "icons/files.h"
#include "icons/sets.h"
#include "util/files.h"

namespace icons {

// The ICO job's cost, 256 × 256 + 128 × 128, counts its two largest layers. The layers come from
// run.work.sized, so a side that other sets also use is resampled once. The writer keeps `run` by
// reference, so it must be called while that Run and its Work still exist.
Result<Set> windows_set(const Run& run) {
  Work::Bytes ico = run.work.bytes("ico", 256 * 256 + 128 * 128, [&run] {
    std::vector<Image> images;
    for (std::uint32_t side : {16, 24, 32, 48, 64, 128, 256}) images.push_back(run.work.sized(side));
    return encode_ico(images);
  });
  const fs::path path = run.project / "windows/runner/resources/app_icon.ico";
  return Set{{path}, [&run, ico, path]() -> Result<std::string> {
               auto bytes = util::ctx(ico.get(), "ICO 编码失败");
               if (!bytes) return std::unexpected(bytes.error());
               if (auto s = util::ctx(run.files.create_dirs(path.parent_path()), "创建目录失败"); !s)
                 return std::unexpected(s.error());
               if (auto s = util::ctx(run.files.replace(path, *bytes), "写入 ico 失败 {}", path); !s)
                 return std::unexpected(s.error());
               return std::string("Windows: 已生成 app_icon.ico（16 ~ 256 共 7 种尺寸）");
             }};
}

Result<Set> web_set(const Run& run) {
  const fs::path web = run.project / "web";
  std::vector<std::pair<fs::path, Work::Bytes>> files;
  files.emplace_back(web / "favicon.png", plain_png(run, 32));
  for (std::uint32_t side : {192, 512}) {
    files.emplace_back(web / util::fmt("icons/Icon-{}.png", side), plain_png(run, side));
    files.emplace_back(
        web / util::fmt("icons/Icon-maskable-{}.png", side),
        run.work.bytes(util::fmt("maskable {}", side), std::uint64_t(side) * side, [&run, side] {
          // A maskable icon keeps its picture inside 80 % of the side on an opaque background: for
          // 192 the picture is round(153.6) = 154 pixels on a 192 canvas.
          return encode_png(centred(run.work.sized(padded_side(side, 0.8f)), side, &run.background));
        }));
  }
  Set set;
  for (const auto& file : files) set.files.push_back(file.first);
  // The paths are copied out before `files` moves into the writer. Files are saved in list order,
  // and a failure leaves the earlier ones already written.
  set.write = [&run, files = std::move(files)]() -> Result<std::string> {
    for (const auto& [path, png] : files)
      if (auto s = save_png(run.files, path, png.get()); !s) return std::unexpected(s.error());
    return std::string("Web: 已生成 favicon 与 PWA 图标");
  };
  return set;
}

}  // namespace icons
