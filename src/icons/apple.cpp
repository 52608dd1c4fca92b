// The iOS and macOS asset catalogues: "AppIcon.appiconset" with its PNGs and
// "Contents.json".
#include <cmath>
#include <functional>
#include <set>

#include "icons/files.h"
#include "icons/sets.h"
#include "util/files.h"

namespace icons {

namespace {

using util::json::Record;

struct IosRow {
  const char* idiom;
  const char* points;  // as the file name and the catalogue write it
  double value;
  int scale;
};

constexpr IosRow IOS_ROWS[] = {
    {"iphone", "20", 20, 2},
    {"iphone", "20", 20, 3},
    {"iphone", "29", 29, 1},
    {"iphone", "29", 29, 2},
    {"iphone", "29", 29, 3},
    {"iphone", "40", 40, 2},
    {"iphone", "40", 40, 3},
    {"iphone", "60", 60, 2},
    {"iphone", "60", 60, 3},
    {"ipad", "20", 20, 1},
    {"ipad", "20", 20, 2},
    {"ipad", "29", 29, 1},
    {"ipad", "29", 29, 2},
    {"ipad", "40", 40, 1},
    {"ipad", "40", 40, 2},
    {"ipad", "76", 76, 1},
    {"ipad", "76", 76, 2},
    {"ipad", "83.5", 83.5, 2},
    {"ios-marketing", "1024", 1024, 1},
};

struct MacRow {
  std::uint32_t size, scale;
};

constexpr MacRow MAC_ROWS[] = {{16, 1},  {16, 2},  {32, 1},  {32, 2},  {128, 1},
                               {128, 2}, {256, 1}, {256, 2}, {512, 1}, {512, 2}};

// One image of a catalogue: the row of its table, its file and its side.
struct Entry {
  std::string idiom, size, scale, filename;
  std::uint32_t pixels;
};

// Clears the folder's old PNGs, writes each file once (rows may share one)
// through `icon`, then "Contents.json" with every row: keys in alphabetical
// order, two blanks a level, no final line feed.
Status write_catalogue(const fs::path& dir, const std::vector<Entry>& entries,
                       const std::function<Status(const fs::path&, std::uint32_t)>& icon) {
  clear_pngs(dir);
  std::set<std::string> written;
  Record images = Record::array();
  for (const Entry& e : entries) {
    if (written.insert(e.filename).second)
      if (auto s = icon(dir / e.filename, e.pixels); !s) return s;
    Record r = Record::object();
    r["filename"] = e.filename;
    r["idiom"] = e.idiom;
    r["scale"] = e.scale;
    r["size"] = e.size;
    images.push_back(std::move(r));
  }
  Record info = Record::object();
  info["author"] = "xcode";
  info["version"] = 1;
  Record top = Record::object();
  top["images"] = std::move(images);
  top["info"] = std::move(info);
  return util::write(dir / "Contents.json", util::json::pretty(top));
}

// The macOS icon with a transparent margin: the picture shrunk to 824/1024 of
// the side, its corners rounded, centred.
Image rounded_icon(const Image& source, std::uint32_t pixels) {
  auto n = static_cast<std::uint32_t>(std::lround(static_cast<float>(pixels) * 824.0f * (1.0f / 1024.0f)));
  Image inner = resample(source, n);
  rounded_mask(inner);
  Image canvas(pixels, pixels);
  std::int64_t offset = (std::int64_t(pixels) - n) / 2;
  draw_over(canvas, inner, offset, offset);
  return canvas;
}

}  // namespace

Result<std::string> ios_set(const Run& run) {
  std::vector<Entry> entries;
  for (const IosRow& row : IOS_ROWS)
    entries.push_back({row.idiom, util::fmt("{}x{}", row.points, row.points), util::fmt("{}x", row.scale),
                       util::fmt("Icon-App-{}x{}@{}x.png", row.points, row.points, row.scale),
                       static_cast<std::uint32_t>(std::lround(row.value * row.scale))});
  auto s = write_catalogue(run.project / "ios/Runner/Assets.xcassets/AppIcon.appiconset", entries,
                           [&](const fs::path& path, std::uint32_t side) {
                             return save_rgb(path, flatten(resample(run.source, side), run.background));
                           });
  if (!s) return std::unexpected(s.error());
  return util::fmt("iOS: 已生成 {} 个图标（已去除透明通道）", entries.size());
}

Result<std::string> macos_set(const Run& run) {
  std::vector<Entry> entries;
  for (const MacRow& row : MAC_ROWS) {
    std::uint32_t pixels = row.size * row.scale;
    entries.push_back({"mac", util::fmt("{}x{}", row.size, row.size), util::fmt("{}x", row.scale),
                       util::fmt("app_icon_{}.png", pixels), pixels});
  }
  auto s = write_catalogue(run.project / "macos/Runner/Assets.xcassets/AppIcon.appiconset", entries,
                           [&](const fs::path& path, std::uint32_t side) {
                             return save_rgba(path, run.options.mac_rounded ? rounded_icon(run.source, side)
                                                                            : resample(run.source, side));
                           });
  if (!s) return std::unexpected(s.error());
  return std::string("macOS: 已生成 16 ~ 1024 共 7 种尺寸");
}

}  // namespace icons
