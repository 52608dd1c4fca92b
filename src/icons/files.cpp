/*
 * Reads a picture file through util::read_file and decode, squares it onto a transparent canvas,
 * and writes PNG bytes through the ProjectWriter after creating their folders, with each failure
 * wrapped in its context text by util::ctx; clear_pngs then prunes a folder down to a kept set of
 * names.
 */
#include "icons/files.h"

#include "icons/codec.h"
#include "util/files.h"

namespace icons {

namespace {

Result<Image> read_picture(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string ext = path.extension().native();
  // extension() keeps its dot, so the dot is cut off. A name with no extension passes an empty
  // string, which decode rejects.
  return decode(*bytes, ext.empty() ? ext : ext.substr(1));
}

}  // namespace

Status save_png(const util::ProjectWriter& files, const fs::path& path, const Result<std::string>& png) {
  if (path.has_parent_path())
    if (auto s = files.create_dirs(path.parent_path()); !s) return util::ctx(s, "创建目录失败");
  if (!png) return fail("保存失败 {}: {}", path, png.error());
  return util::ctx(files.replace(path, *png), "保存失败 {}", path);
}

Result<Image> load_source(const fs::path& path) {
  auto img = util::ctx(read_picture(path), "无法读取图片 {}", path);
  if (!img || img->width == img->height) return img;
  std::uint32_t side = std::max(img->width, img->height);
  Image canvas(side, side);
  // For a 300×200 picture, the side is 300 and the picture is drawn at (0, 50).
  draw_over(canvas, *img, (side - img->width) / 2, (side - img->height) / 2);
  return canvas;
}

Status save_rgba(const util::ProjectWriter& files, const fs::path& path, const Image& img) {
  return save_png(files, path, encode_png(img));
}
Status save_rgb(const util::ProjectWriter& files, const fs::path& path, const RgbImage& img) {
  return save_png(files, path, encode_png(img));
}

void clear_pngs(const util::ProjectWriter& files, const fs::path& folder, const std::set<std::string>& keep) {
  std::error_code ec;
  // A listing error ends the loop without a report, and a folder named *.png is skipped.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".png" || keep.contains(it->path().filename().native()) ||
        it->is_directory(ec))
      continue;
    files.remove(it->path());
  }
}

}  // namespace icons
