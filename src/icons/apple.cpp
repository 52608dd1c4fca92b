// The iOS and macOS asset catalogues: "AppIcon.appiconset" with its PNGs and
// "Contents.json".
#include <cmath>
#include <set>

#include "icons/files.h"
#include "icons/sets.h"
#include "util/files.h"

namespace icons {

namespace {

using util::json::Record;

struct Entry {
  std::string filename, idiom, scale, size;
};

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

// Keys in alphabetical order, two blanks a level, no final line feed.
Status write_contents(const fs::path& dir, const std::vector<Entry>& entries) {
  Record images = Record::array();
  for (const Entry& e : entries) {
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
  const fs::path dir = run.project / "ios/Runner/Assets.xcassets/AppIcon.appiconset";
  clear_pngs(dir);
  std::vector<Entry> entries;
  std::set<std::string> written;
  for (const IosRow& row : IOS_ROWS) {
    std::string name = util::fmt("Icon-App-{}x{}@{}x.png", row.points, row.points, row.scale);
    if (written.insert(name).second) {
      auto side = static_cast<std::uint32_t>(std::lround(row.value * row.scale));
      RgbImage icon = flatten(resample(run.source, side), run.background);
      if (auto s = save_rgb(dir / name, icon); !s) return std::unexpected(s.error());
    }
    entries.push_back(
        {name, row.idiom, util::fmt("{}x", row.scale), util::fmt("{}x{}", row.points, row.points)});
  }
  if (auto s = write_contents(dir, entries); !s) return std::unexpected(s.error());
  return util::fmt("iOS: 已生成 {} 个图标（已去除透明通道）", entries.size());
}

Result<std::string> macos_set(const Run& run) {
  const fs::path dir = run.project / "macos/Runner/Assets.xcassets/AppIcon.appiconset";
  clear_pngs(dir);
  std::vector<Entry> entries;
  std::set<std::string> written;
  for (const MacRow& row : MAC_ROWS) {
    std::uint32_t pixels = row.size * row.scale;
    std::string name = util::fmt("app_icon_{}.png", pixels);
    if (written.insert(name).second) {
      Image icon = run.options.mac_rounded ? rounded_icon(run.source, pixels) : resample(run.source, pixels);
      if (auto s = save_rgba(dir / name, icon); !s) return std::unexpected(s.error());
    }
    entries.push_back({name, "mac", util::fmt("{}x", row.scale), util::fmt("{}x{}", row.size, row.size)});
  }
  if (auto s = write_contents(dir, entries); !s) return std::unexpected(s.error());
  return std::string("macOS: 已生成 16 ~ 1024 共 7 种尺寸");
}

}  // namespace icons
