// The iOS and macOS asset catalogues: "AppIcon.appiconset" with its PNGs and
// "Contents.json".
#include <cmath>
#include <functional>
#include <set>

#include "icons/codec.h"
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

// Queues each file's bytes once (rows may share one) through `png`, and
// answers the files with the writer that writes the files (each replacing an
// old one of its name), then "Contents.json" with every row (keys in
// alphabetical order, two blanks a level, no final line feed), and only then
// removes the old PNGs that the new set does not name. Whichever step fails,
// every file that the folder's "Contents.json" names is there.
std::pair<std::vector<fs::path>, std::function<Status()>> catalogue(
    const Run& run, const fs::path& dir, const std::vector<Entry>& entries,
    const std::function<Work::Bytes(std::uint32_t)>& png) {
  std::set<std::string> queued;
  std::vector<std::pair<fs::path, Work::Bytes>> files;
  Record images = Record::array();
  for (const Entry& e : entries) {
    if (queued.insert(e.filename).second) files.emplace_back(dir / e.filename, png(e.pixels));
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
  std::vector<fs::path> paths;
  for (const auto& file : files) paths.push_back(file.first);
  paths.push_back(dir / "Contents.json");
  return {std::move(paths),
          [&run, dir, files = std::move(files), queued = std::move(queued),
           contents = util::json::pretty(top)]() -> Status {
            for (const auto& [path, bytes] : files)
              if (auto s = save_png(run.files, path, bytes.get()); !s) return s;
            if (auto s = run.files.write(dir / "Contents.json", contents); !s) return s;
            clear_pngs(run.files, dir, queued);
            return {};
          }};
}

// The macOS icon with a transparent margin: the picture shrunk to 824/1024 of
// the side, its corners rounded, centred.
Image rounded_icon(Work& work, std::uint32_t pixels) {
  auto n = static_cast<std::uint32_t>(std::lround(static_cast<float>(pixels) * 824.0f * (1.0f / 1024.0f)));
  Image inner = work.sized(n);
  rounded_mask(inner);
  Image canvas(pixels, pixels);
  std::int64_t offset = (std::int64_t(pixels) - n) / 2;
  draw_over(canvas, inner, offset, offset);
  return canvas;
}

}  // namespace

Result<Set> ios_set(const Run& run) {
  std::vector<Entry> entries;
  for (const IosRow& row : IOS_ROWS)
    entries.push_back({row.idiom, util::fmt("{}x{}", row.points, row.points), util::fmt("{}x", row.scale),
                       util::fmt("Icon-App-{}x{}@{}x.png", row.points, row.points, row.scale),
                       static_cast<std::uint32_t>(std::lround(row.value * row.scale))});
  auto [files, write] =
      catalogue(run, run.project / "ios/Runner/Assets.xcassets/AppIcon.appiconset", entries,
                [&run](std::uint32_t side) {
                  return run.work.bytes(util::fmt("flat {}", side), std::uint64_t(side) * side, [&run, side] {
                    return encode_png(flatten(run.work.sized(side), run.background));
                  });
                });
  return Set{std::move(files), [write, count = entries.size()]() -> Result<std::string> {
               if (auto s = write(); !s) return std::unexpected(s.error());
               return util::fmt("iOS: 已生成 {} 个图标（已去除透明通道）", count);
             }};
}

Result<Set> macos_set(const Run& run) {
  std::vector<Entry> entries;
  for (const MacRow& row : MAC_ROWS) {
    std::uint32_t pixels = row.size * row.scale;
    entries.push_back({"mac", util::fmt("{}x{}", row.size, row.size), util::fmt("{}x", row.scale),
                       util::fmt("app_icon_{}.png", pixels), pixels});
  }
  auto [files, write] =
      catalogue(run, run.project / "macos/Runner/Assets.xcassets/AppIcon.appiconset", entries,
                [&run](std::uint32_t side) {
                  if (!run.options.mac_rounded) return plain_png(run, side);
                  return run.work.bytes(util::fmt("rounded {}", side), std::uint64_t(side) * side,
                                        [&run, side] { return encode_png(rounded_icon(run.work, side)); });
                });
  return Set{std::move(files), [write]() -> Result<std::string> {
               if (auto s = write(); !s) return std::unexpected(s.error());
               return std::string("macOS: 已生成 16 ~ 1024 共 7 种尺寸");
             }};
}

}  // namespace icons
