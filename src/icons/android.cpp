// Android launcher icons: five densities, round icons where the project has
// them, and the adaptive icon with its foreground and background colour.
#include "icons/codec.h"
#include "icons/files.h"
#include "icons/sets.h"
#include "util/files.h"
#include "util/regex.h"
#include "util/text.h"

namespace icons {

namespace {

struct Density {
  const char* name;
  std::uint32_t side;
};

constexpr Density DENSITIES[] = {
    {"mdpi", 48}, {"hdpi", 72}, {"xhdpi", 96}, {"xxhdpi", 144}, {"xxxhdpi", 192}};

constexpr std::string_view ADAPTIVE_ICON =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<adaptive-icon xmlns:android=\"http://schemas.android.com/apk/res/android\">\n"
    "    <background android:drawable=\"@color/ic_launcher_background\"/>\n"
    "    <foreground android:drawable=\"@mipmap/ic_launcher_foreground\"/>\n"
    "</adaptive-icon>\n";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The colour "ic_launcher_background" set in the first values file that
// defines it, else in a file of its own: the file and its new text. The
// colour text is the user's, so it is escaped for XML. A values file that
// cannot be searched fails: the colour it may define would be defined twice.
Result<std::pair<fs::path, std::string>> background_colour(const fs::path& values,
                                                           const std::string& colour) {
  static const util::Regex element(R"re((<color name="ic_launcher_background">)[^<]*(</color>))re");
  const std::string value = util::xml_escape(colour);
  std::error_code ec;
  for (fs::directory_iterator it(values, ec), end; !ec && it != end; it.increment(ec)) {
    auto text = util::read_file(it->path());
    if (!text || !util::is_utf8(*text)) continue;
    auto found = util::ctx(element.find(*text), "无法搜索文件内容 {}", it->path());
    if (!found) return std::unexpected(found.error());
    if (!*found) continue;
    const util::Match& m = **found;
    std::string updated = text->substr(0, m.start());
    updated.append(m.group(1)).append(value).append(m.group(2)).append(text->substr(m.end()));
    return std::pair{it->path(), std::move(updated)};
  }
  return std::pair{values / "ic_launcher_background.xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
                   "    <color name=\"ic_launcher_background\">" +
                       value + "</color>\n</resources>\n"};
}

}  // namespace

Result<Set> android_set(const Run& run) {
  const fs::path res = run.project / "android/app/src/main/res";
  const fs::path anydpi = res / "mipmap-anydpi-v26";
  const bool adaptive = run.options.android_adaptive;
  std::vector<std::pair<fs::path, Work::Bytes>> pngs;
  for (const Density& d : DENSITIES) {
    const fs::path dir = res / (std::string("mipmap-") + d.name);
    const std::uint32_t side = d.side;
    pngs.emplace_back(dir / "ic_launcher.png", plain_png(run, side));
    if (is_file(dir / "ic_launcher_round.png"))
      pngs.emplace_back(dir / "ic_launcher_round.png",
                        run.work.bytes(util::fmt("round {}", side), std::uint64_t(side) * side, [&run, side] {
                          Image icon = run.work.sized(side);
                          circle_mask(icon);
                          return encode_png(icon);
                        }));
    if (adaptive) {
      const std::uint32_t canvas = side * 108 / 48;
      pngs.emplace_back(
          dir / "ic_launcher_foreground.png",
          run.work.bytes(util::fmt("foreground {}", canvas), std::uint64_t(canvas) * canvas, [&run, canvas] {
            const Image& inner = run.work.sized(padded_side(canvas, 0.62f));
            return encode_png(centred(inner, canvas, nullptr));
          }));
    }
  }
  // The adaptive icon's text files, written after the PNGs: the icon, the
  // round one where the project has it, and the colour.
  std::vector<std::pair<fs::path, std::string>> texts;
  if (adaptive) {
    texts.emplace_back(anydpi / "ic_launcher.xml", ADAPTIVE_ICON);
    if (is_file(anydpi / "ic_launcher_round.xml"))
      texts.emplace_back(anydpi / "ic_launcher_round.xml", ADAPTIVE_ICON);
    auto colour = background_colour(res / "values", run.colour);
    if (!colour) return std::unexpected(colour.error());
    texts.push_back(std::move(*colour));
  }
  Set set;
  for (const auto& file : pngs) set.files.push_back(file.first);
  for (const auto& file : texts) set.files.push_back(file.first);
  set.write = [&run, anydpi, adaptive, pngs = std::move(pngs),
               texts = std::move(texts)]() -> Result<std::string> {
    for (const auto& [path, png] : pngs)
      if (auto s = save_png(run.files, path, png.get()); !s) return std::unexpected(s.error());
    if (!adaptive) {
      run.files.remove(anydpi / "ic_launcher.xml");
      run.files.remove(anydpi / "ic_launcher_round.xml");
      return std::string("Android: 已生成 mdpi ~ xxxhdpi 共 5 种尺寸");
    }
    for (const auto& [path, text] : texts)
      if (auto s = run.files.write(path, text); !s) return std::unexpected(s.error());
    return std::string("Android: 已生成 5 种密度图标 + 自适应图标(API 26+)");
  };
  return set;
}

}  // namespace icons
