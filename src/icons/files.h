// The file steps of an icon run: loading and squaring the source picture,
// writing PNGs, and clearing a folder's old PNGs.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "icons/image.h"
#include "util/project_writer.h"
#include "util/result.h"

namespace icons {

namespace fs = std::filesystem;

// The picture decoded as its file extension says and made square: a picture
// that is not is centred, top-left at ((side − w) div 2, (side − h) div 2), on
// a transparent canvas of the larger side.
// Failure: "无法读取图片 {path}: {decoder's or system's text}".
Result<Image> load_source(const fs::path& path);

// Writes the image as an 8-bit RGBA (RGB) PNG into the project, creating its
// folders. Failures: "创建目录失败: {system text}", "保存失败 {path}: {text}".
Status save_rgba(const util::ProjectWriter& files, const fs::path& path, const Image& img);
Status save_rgb(const util::ProjectWriter& files, const fs::path& path, const RgbImage& img);
// Writes PNG bytes made elsewhere; their failure is the save's.
Status save_png(const util::ProjectWriter& files, const fs::path& path, const Result<std::string>& png);

// Deletes the folder's entries (not recursively) whose extension is exactly
// ".png", but for those named in `keep`, never outside the project; whatever
// cannot be listed or deleted is left in silence.
void clear_pngs(const util::ProjectWriter& files, const fs::path& folder, const std::set<std::string>& keep);

}  // namespace icons
