// The icon sets of every platform, written into project folders made by the
// tests, and the run that chooses the platforms; decoded back to check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "icons/codec.h"
#include "icons/icons.h"
#include "support/harness.h"
#include "support/pictures.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using icons::Image;
using Lines = std::vector<std::string>;

// The summary lines generate returns, one per platform written, compared byte for byte.
const std::string ANDROID_LINE = "Android: 已生成 mdpi ~ xxxhdpi 共 5 种尺寸";
const std::string ADAPTIVE_LINE = "Android: 已生成 5 种密度图标 + 自适应图标(API 26+)";
const std::string IOS_LINE = "iOS: 已生成 19 个图标（已去除透明通道）";
const std::string MAC_LINE = "macOS: 已生成 16 ~ 1024 共 7 种尺寸";
const std::string WINDOWS_LINE = "Windows: 已生成 app_icon.ico（16 ~ 256 共 7 种尺寸）";
const std::string WEB_LINE = "Web: 已生成 favicon 与 PWA 图标";
// The error returned when no chosen platform has its folder in the project.
const std::string NO_PLATFORM = "项目中没有所选平台的目录";

// The adaptive-icon XML: background from the colour resource, foreground from the mipmap image.
const std::string ADAPTIVE_XML =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<adaptive-icon xmlns:android=\"http://schemas.android.com/apk/res/android\">\n"
    "    <background android:drawable=\"@color/ic_launcher_background\"/>\n"
    "    <foreground android:drawable=\"@mipmap/ic_launcher_foreground\"/>\n"
    "</adaptive-icon>\n";

std::vector<int> px(const Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

struct Box {
  std::uint32_t x0, y0, x1, y1;
  bool operator==(const Box&) const = default;
};

Box visible(const Image& img) {
  // Inverted start box; see the matching helper in the image tests.
  Box b{img.width, img.height, 0, 0};
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      if (img.at(x, y)[3] > 0)
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1)};
  return b;
}

// Opaque inside a circle, fully transparent in the corners.
Image round_picture(std::uint32_t side) {
  // Pixel centres further than 0.9 r from the middle lose their alpha; for side 1024, r = 512 and
  // the cut starts at 460.8, so the corners are transparent and the centre keeps the gradient.
  Image img = test::gradient(side, side);
  float r = side / 2.0f;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      if (std::hypot(x + 0.5f - r, y + 0.5f - r) > r * 0.9f) img.at(x, y)[3] = 0;
  return img;
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // Paths relative to dir, folders included; with the error_code overload a missing folder yields
  // an empty set instead of throwing.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) out.insert(util::rel(dir, e.path()));
  return out;
}

// Each test gets a fresh temporary folder holding the project "app"; res is the Android resource
// folder inside it.
class IconSets : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path project = dir / "app";
  fs::path res = project / "android/app/src/main/res";

  // The platform folders whose presence generate checks before writing anything for that platform.
  void folders(std::initializer_list<const char*> names) {
    for (const char* n : names) fs::create_directories(project / n);
  }

  // The source picture, written as a PNG.
  std::string source(const Image& img, const std::string& name = "logo.png") {
    // Written beside the project, not in it, so files_in(project) never sees the source.
    test::write_png(dir / name, img);
    return (dir / name).string();
  }

  icons::IconOptions options(std::vector<std::string> platforms, std::string src, bool adaptive = false,
                             bool rounded = false, std::string background = "#336699") {
    // Field order is source, platforms, background, adaptive, rounded; the default background
    // #336699 is the 0x33, 0x66, 0x99 that the iOS and maskable checks expect.
    return {std::move(src), std::move(platforms), std::move(background), adaptive, rounded};
  }

  Result<Lines> run(const icons::IconOptions& o) { return icons::generate(project, o); }

  // The PNG at `p`: its side, 8 bits a channel, RGBA or RGB as asked.
  Image expect_png(const fs::path& p, std::uint32_t side, bool rgba = true) {
    // Checks the raw header before decoding: colour type 6 is RGBA and 2 is RGB in PNG.
    auto header = test::png_header(test::read_text(p));
    EXPECT_TRUE(header.png) << p;
    EXPECT_EQ(header.width, side) << p;
    EXPECT_EQ(header.height, side) << p;
    EXPECT_EQ(header.bit_depth, 8) << p;
    EXPECT_EQ(header.colour_type, rgba ? 6 : 2) << p;
    return test::read_png(p);
  }
};

TEST_F(IconSets, AndroidWritesFiveDensitiesAndRoundIconsOnlyWhereThereWereSome) {
  folders({"android"});
  // A round icon exists only at hdpi, so only hdpi gets a new one; the XMLs go because the
  // adaptive option is off.
  test::write_text(res / "mipmap-hdpi/ic_launcher_round.png", "old");
  test::write_text(res / "mipmap-anydpi-v26/ic_launcher.xml", ADAPTIVE_XML);
  test::write_text(res / "mipmap-anydpi-v26/ic_launcher_round.xml", ADAPTIVE_XML);
  auto lines = run(options({"android"}, source(test::gradient(1024, 1024))));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{ANDROID_LINE});

  const std::pair<const char*, std::uint32_t> densities[] = {
      {"mdpi", 48}, {"hdpi", 72}, {"xhdpi", 96}, {"xxhdpi", 144}, {"xxxhdpi", 192}};
  for (const auto& [name, side] : densities) {
    fs::path d = res / (std::string("mipmap-") + name);
    Image icon = expect_png(d / "ic_launcher.png", side);
    // The opaque gradient with no mask keeps even the corner opaque.
    EXPECT_EQ(icon.at(0, 0)[3], 255);
    EXPECT_EQ(fs::exists(d / "ic_launcher_round.png"), side == 72) << name;
    EXPECT_FALSE(fs::exists(d / "ic_launcher_foreground.png"));
  }
  Image round = expect_png(res / "mipmap-hdpi/ic_launcher_round.png", 72);
  EXPECT_EQ(round.at(0, 0)[3], 0);
  EXPECT_EQ(round.at(36, 36)[3], 255);
  // The folder stays but both adaptive XMLs are removed, and no values folder is created.
  EXPECT_EQ(files_in(res / "mipmap-anydpi-v26"), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(res / "values"));
}

TEST_F(IconSets, AdaptiveIconChangesOnlyTheColourValueOfAnExistingValuesFile) {
  folders({"android"});
  // Two entries share the colour's name: only the first one's value is replaced, and the resulting
  // text shows that nothing else in the file moves.
  const std::string colors =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
      "    <color name=\"primary\">#123456</color>\n"
      "    <color name=\"ic_launcher_background\">#000000</color>\n"
      "    <color name=\"ic_launcher_background\">#111111</color>\n</resources>\n";
  test::write_text(res / "values/colors.xml", colors);
  test::write_text(res / "values/strings.xml",
                   "<resources><string name=\"app_name\">App</string></resources>\n");
  // The round XML existed, so it is rewritten with the adaptive XML.
  test::write_text(res / "mipmap-anydpi-v26/ic_launcher_round.xml", "old");
  auto lines = run(options({"android"}, source(test::gradient(1024, 1024)), true, false, " #abc "));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{ADAPTIVE_LINE});

  // Each side is 108 scaled for the density; inner is side × 0.62 rounded, e.g. 216 × 0.62 =
  // 133.92 gives 134, and offset (216 − 134) / 2 = 41.
  struct Foreground {
    const char* density;
    std::uint32_t side, inner, offset;
  } foregrounds[] = {{"mdpi", 108, 67, 20},
                     {"hdpi", 162, 100, 31},
                     {"xhdpi", 216, 134, 41},
                     {"xxhdpi", 324, 201, 61},
                     {"xxxhdpi", 432, 268, 82}};
  for (const auto& f : foregrounds) {
    Image fg = expect_png(res / (std::string("mipmap-") + f.density) / "ic_launcher_foreground.png", f.side);
    EXPECT_EQ(visible(fg), (Box{f.offset, f.offset, f.offset + f.inner, f.offset + f.inner})) << f.density;
  }
  EXPECT_EQ(test::read_text(res / "mipmap-anydpi-v26/ic_launcher.xml"), ADAPTIVE_XML);
  EXPECT_EQ(test::read_text(res / "mipmap-anydpi-v26/ic_launcher_round.xml"), ADAPTIVE_XML);
  EXPECT_EQ(test::read_text(res / "values/colors.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
            "    <color name=\"primary\">#123456</color>\n"
            "    <color name=\"ic_launcher_background\">#ABC</color>\n"
            "    <color name=\"ic_launcher_background\">#111111</color>\n</resources>\n");
  EXPECT_EQ(files_in(res / "values"), (std::set<std::string>{"colors.xml", "strings.xml"}));
}

TEST_F(IconSets, AdaptiveIconWritesItsOwnColourFileAndFindsItAgain) {
  folders({"android"});
  // A folder named like an XML file and a file with a non-UTF-8 byte: neither stops the search for
  // the colour, and neither is changed.
  fs::create_directories(res / "values/folder.xml");
  test::write_text(res / "values/latin1.xml", "<color name=\"ic_launcher_background\">\xe9</color>");
  std::string src = source(test::gradient(1024, 1024));
  auto colour_file = [](const std::string& colour) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n    <color "
           "name=\"ic_launcher_background\">" +
           colour + "</color>\n</resources>\n";
  };

  // With no readable file holding the colour, its own ic_launcher_background.xml is written; later
  // runs rewrite that same file.
  ASSERT_TRUE(run(options({"android"}, src, true, false, "#ffffff")));
  EXPECT_EQ(test::read_text(res / "values/ic_launcher_background.xml"), colour_file("#FFFFFF"));
  EXPECT_FALSE(fs::exists(res / "mipmap-anydpi-v26/ic_launcher_round.xml"));  // never created

  // A text that is no colour never reaches the resource: it gets the white
  // that the pictures use.
  for (const char* typed : {"zzz", "red</color><x>"}) {
    ASSERT_TRUE(run(options({"android"}, src, true, false, typed)));
    EXPECT_EQ(test::read_text(res / "values/ic_launcher_background.xml"), colour_file("#FFFFFF")) << typed;
  }
  ASSERT_TRUE(run(options({"android"}, src, true, false, "##00ff00")));
  EXPECT_EQ(test::read_text(res / "values/ic_launcher_background.xml"), colour_file("#00FF00"));
  EXPECT_EQ(test::read_text(res / "values/latin1.xml"),
            "<color name=\"ic_launcher_background\">\xe9</color>");

  // Without the adaptive icon the XML files go; foregrounds and colour stay.
  auto lines = run(options({"android"}, src, false));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{ANDROID_LINE});
  EXPECT_EQ(files_in(res / "mipmap-anydpi-v26"), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(res / "mipmap-mdpi/ic_launcher_foreground.png"));
  EXPECT_EQ(test::read_text(res / "values/ic_launcher_background.xml"), colour_file("#00FF00"));
}

TEST_F(IconSets, AndroidBackgroundColourInAValuesFolderThatCannotBeListed) {
  folders({"android"});
  // values exists as a file, so creating the folder fails and the whole run fails with the OS
  // message.
  test::write_text(res / "values", "not a folder");
  auto lines = run(options({"android"}, source(test::gradient(64, 64)), true));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "创建目录失败 " + (res / "values").string() + ": Not a directory (os error 20)");
}

TEST_F(IconSets, IosSetIsFlatOpaqueAndCatalogued) {
  folders({"ios"});
  fs::path d = project / "ios/Runner/Assets.xcassets/AppIcon.appiconset";
  // A stale lower-case .png is removed, while keep.PNG, notes.txt and the named icon file that is
  // overwritten remain.
  for (const char* old : {"old.png", "Icon-App-20x20@2x.png", "keep.PNG", "notes.txt"})
    test::write_text(d / old, "x");
  test::write_text(d / "Contents.json", "{}");
  auto lines = run(options({"ios"}, source(round_picture(1024))));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{IOS_LINE});

  const std::pair<const char*, std::uint32_t> files[] = {
      {"Icon-App-20x20@1x.png", 20},  {"Icon-App-20x20@2x.png", 40},      {"Icon-App-20x20@3x.png", 60},
      {"Icon-App-29x29@1x.png", 29},  {"Icon-App-29x29@2x.png", 58},      {"Icon-App-29x29@3x.png", 87},
      {"Icon-App-40x40@1x.png", 40},  {"Icon-App-40x40@2x.png", 80},      {"Icon-App-40x40@3x.png", 120},
      {"Icon-App-60x60@2x.png", 120}, {"Icon-App-60x60@3x.png", 180},     {"Icon-App-76x76@1x.png", 76},
      {"Icon-App-76x76@2x.png", 152}, {"Icon-App-83.5x83.5@2x.png", 167}, {"Icon-App-1024x1024@1x.png", 1024},
  };
  std::set<std::string> want = {"Contents.json", "keep.PNG", "notes.txt"};
  for (const auto& [name, side] : files) {
    want.insert(name);
    // iOS icons are RGB without alpha: the transparent corner becomes the background #336699.
    Image icon = expect_png(d / name, side, false);
    EXPECT_EQ(px(icon, 0, 0), (std::vector<int>{0x33, 0x66, 0x99, 255})) << name;  // transparent corner
  }
  EXPECT_EQ(files_in(d), want);
  EXPECT_EQ(test::read_text(d / "Contents.json"),
            test::read_text(test::fixtures() / "expected/icons/ios_Contents.json"));
  Image big = test::read_png(d / "Icon-App-1024x1024@1x.png");
  // Side 1024 equals the source side, so the opaque centre pixel is the source's own.
  EXPECT_EQ(px(big, 512, 512), px(round_picture(1024), 512, 512));
}

TEST_F(IconSets, MacosSetKeepsAlphaAndIsCatalogued) {
  folders({"macos"});
  fs::path d = project / "macos/Runner/Assets.xcassets/AppIcon.appiconset";
  // The stale file is removed and the old 1024 icon is overwritten; only Contents.json and the
  // seven sizes remain.
  test::write_text(d / "app_icon_1024.png", "old");
  test::write_text(d / "stale.png", "old");
  auto lines = run(options({"macos"}, source(round_picture(1024))));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{MAC_LINE});
  std::set<std::string> want = {"Contents.json"};
  for (std::uint32_t side : {16, 32, 64, 128, 256, 512, 1024}) {
    std::string name = "app_icon_" + std::to_string(side) + ".png";
    want.insert(name);
    Image icon = expect_png(d / name, side);
    EXPECT_EQ(icon.at(0, 0)[3], 0) << name;
    EXPECT_EQ(icon.at(side / 2, side / 2)[3], 255) << name;
  }
  EXPECT_EQ(files_in(d), want);
  EXPECT_EQ(test::read_text(d / "Contents.json"),
            test::read_text(test::fixtures() / "expected/icons/macos_Contents.json"));
}

TEST_F(IconSets, RoundedMacosIconsHaveAMarginAndRoundCorners) {
  folders({"macos"});
  fs::path d = project / "macos/Runner/Assets.xcassets/AppIcon.appiconset";
  auto lines = run(options({"macos"}, source(test::gradient(1024, 1024)), false, true));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{MAC_LINE});
  struct Row {
    std::uint32_t pixels, n, offset;
  } rows[] = {{16, 13, 1},    {32, 26, 3},    {64, 52, 6},     {128, 103, 12},
              {256, 206, 25}, {512, 412, 50}, {1024, 824, 100}};
  for (const auto& r : rows) {
    Image icon = expect_png(d / ("app_icon_" + std::to_string(r.pixels) + ".png"), r.pixels);
    EXPECT_EQ(visible(icon), (Box{r.offset, r.offset, r.offset + r.n, r.offset + r.n})) << r.pixels;
    // The middle of the left edge is inside the rounded square, while its corner pixel is cut.
    EXPECT_EQ(icon.at(r.offset, r.pixels / 2)[3], 255) << r.pixels;  // the middle of an edge
    EXPECT_EQ(icon.at(r.offset, r.offset)[3], 0) << r.pixels;        // the corner is cut
  }
  // The 1024 icon: corner circles of radius 185.4 centred at 100 + 185.4.
  Image big = test::read_png(d / "app_icon_1024.png");
  auto along_diagonal = [&](double distance) {
    // Steps from the corner circle's centre (285.4, 285.4) toward the top-left: distance 180 gives
    // x = 285.4 − 127.3 = 158, inside the radius; 191 gives 150, outside it.
    auto x = static_cast<std::uint32_t>(285.4 - distance / std::sqrt(2.0));
    return big.at(x, x)[3];
  };
  EXPECT_EQ(along_diagonal(180), 255);
  EXPECT_EQ(along_diagonal(191), 0);
  // 100 + 824 = 924, so column 923 is the last opaque one on the middle row.
  EXPECT_EQ(big.at(923, 512)[3], 255);
  EXPECT_EQ(big.at(924, 512)[3], 0);
}

// Little-endian unsigned read of 1, 2 or 4 bytes starting at i, taking the highest byte first and
// shifting.
std::uint32_t le(const std::string& b, std::size_t i, int bytes) {
  std::uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | std::uint8_t(b[i + k]);
  return v;
}

TEST_F(IconSets, WindowsIconHoldsSevenSizes) {
  folders({"windows"});
  auto lines = run(options({"windows"}, source(test::gradient(1024, 1024))));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{WINDOWS_LINE});
  std::string ico = test::read_text(project / "windows/runner/resources/app_icon.ico");
  // ICO header: type 1 (icon) at byte 2, image count at byte 4.
  ASSERT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 7u);
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < 7; ++i) {
    // Directory entries are 16 bytes from byte 6: width byte (256 is stored as 0, hence % 256),
    // bit count at +6, data size at +8, data offset at +12.
    std::size_t e = 6 + 16 * i;
    EXPECT_EQ(le(ico, e, 1), sides[i] % 256);
    EXPECT_EQ(le(ico, e + 6, 2), 32u);
    std::string data = ico.substr(le(ico, e + 12, 4), le(ico, e + 8, 4));
    if (sides[i] > 64) {  // opaque: only the large ones need PNG
      auto img = icons::decode(data, "png");
      ASSERT_TRUE(img) << sides[i];
      EXPECT_EQ(img->width, sides[i]);
    } else {
      // Smaller images begin with a 40-byte bitmap info header whose width is at byte 4.
      EXPECT_EQ(le(data, 0, 4), 40u) << sides[i];
      EXPECT_EQ(le(data, 4, 4), sides[i]);
    }
  }
}

TEST_F(IconSets, WindowsFailuresNameTheirStep) {
  folders({"windows"});
  std::string src = source(test::gradient(64, 64));
  // A file stands where the resources folder goes, so the directory step fails; its message
  // carries no path.
  test::write_text(project / "windows/runner/resources", "a file");
  auto lines = run(options({"windows"}, src));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "创建目录失败: Not a directory (os error 20)");

  fs::remove(project / "windows/runner/resources");
  // A folder at the ico's path makes the write step fail with a message naming the path.
  fs::create_directories(project / "windows/runner/resources/app_icon.ico");
  lines = run(options({"windows"}, src));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "写入 ico 失败 " + (project / "windows/runner/resources/app_icon.ico").string() +
                               ": 不是普通文件（文件夹）");
}

TEST_F(IconSets, WebIconsAndTheirMaskableTwins) {
  folders({"web"});
  test::write_text(project / "web/manifest.json", "{\"icons\":[]}");
  auto lines = run(options({"web"}, source(round_picture(1024))));
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, Lines{WEB_LINE});
  EXPECT_EQ(
      files_in(project / "web"),
      (std::set<std::string>{"favicon.png", "icons", "icons/Icon-192.png", "icons/Icon-512.png",
                             "icons/Icon-maskable-192.png", "icons/Icon-maskable-512.png", "manifest.json"}));
  // The manifest is left as it was.
  EXPECT_EQ(test::read_text(project / "web/manifest.json"), "{\"icons\":[]}");
  expect_png(project / "web/favicon.png", 32);
  EXPECT_EQ(expect_png(project / "web/icons/Icon-192.png", 192).at(0, 0)[3], 0);
  EXPECT_EQ(expect_png(project / "web/icons/Icon-512.png", 512).at(0, 0)[3], 0);
  struct Maskable {
    std::uint32_t side, inner, offset;
  } maskables[] = {{192, 154, 19}, {512, 410, 51}};
  for (const auto& m : maskables) {
    Image icon = expect_png(project / ("web/icons/Icon-maskable-" + std::to_string(m.side) + ".png"), m.side);
    // Every pixel of the top row and of the columns just outside the 0.8 inner square is opaque
    // background; inner and offset match the padded test's 192 and 512 cases.
    for (std::uint32_t i = 0; i < m.side; ++i) {
      ASSERT_EQ(px(icon, i, 0), (std::vector<int>{0x33, 0x66, 0x99, 255}));
      ASSERT_EQ(px(icon, m.offset - 1, i), (std::vector<int>{0x33, 0x66, 0x99, 255}));
      ASSERT_EQ(px(icon, m.offset + m.inner, i), (std::vector<int>{0x33, 0x66, 0x99, 255}));
    }
    EXPECT_NE(px(icon, m.side / 2, m.side / 2), (std::vector<int>{0x33, 0x66, 0x99, 255}));
  }
}

TEST_F(IconSets, APlatformIsDoneWhenChosenAndPresent) {
  const std::string warn = "⚠️ 原图仅 64x64，建议使用 1024x1024 以上的图片";
  struct Case {
    std::vector<const char*> present;
    std::vector<std::string> chosen;
    Result<Lines> want;
  } cases[] = {
      {{"android"}, {"android", "web"}, Lines{warn, ANDROID_LINE}},
      {{"android", "ios"}, {"linux"}, std::unexpected(NO_PLATFORM)},
      {{"android"}, {}, std::unexpected(NO_PLATFORM)},
      {{"ios"}, {"IOS", "Ios"}, std::unexpected(NO_PLATFORM)},
      {{}, {"ios"}, std::unexpected(NO_PLATFORM)},
      {{"android", "ios", "macos", "windows", "web"},
       {"web", "windows", "linux", "macos", "ios", "android", "web"},
       Lines{warn, ANDROID_LINE, IOS_LINE, MAC_LINE, WINDOWS_LINE, WEB_LINE}},
  };
  std::string src = source(test::gradient(64, 64));
  for (const auto& c : cases) {
    fs::remove_all(project);
    fs::create_directories(project);
    for (const char* p : c.present) folders({p});
    EXPECT_EQ(run(options(c.chosen, src)), c.want) << ::testing::PrintToString(c.chosen);
  }
  // A file of the platform's name is no platform folder.
  fs::remove_all(project);
  // Only a folder counts as present.
  test::write_text(project / "web", "a file");
  EXPECT_EQ(run(options({"web"}, src)), Result<Lines>(std::unexpected(NO_PLATFORM)));
}

TEST_F(IconSets, SmallPicturesAreWarnedAboutButUsed) {
  folders({"ios", "web"});
  struct Case {
    Image picture;
    std::string warning;
  } cases[] = {
      {test::gradient(800, 600), "⚠️ 原图仅 800x800，建议使用 1024x1024 以上的图片"},
      {test::gradient(512, 512), "⚠️ 原图仅 512x512，建议使用 1024x1024 以上的图片"},
      {test::gradient(1, 1), "⚠️ 原图仅 1x1，建议使用 1024x1024 以上的图片"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(options({"ios", "web"}, source(c.picture))), (Lines{c.warning, IOS_LINE, WEB_LINE}));
    expect_png(project / "ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png", 1024,
               false);
  }
  fs::remove_all(project / "ios");
  // With no platform folder the error alone comes back, without the warning.
  EXPECT_EQ(run(options({"ios"}, source(test::gradient(512, 512)))),
            Result<Lines>(std::unexpected(NO_PLATFORM)));
}

TEST_F(IconSets, AnUnreadableSourceWritesNothing) {
  folders({"android", "ios", "macos", "windows", "web"});
  test::write_text(dir / "logo.gif", "GIF89a");
  test::write_jpeg(dir / "whole.jpg", test::gradient(256, 256));
  std::string jpeg = test::read_text(dir / "whole.jpg");
  // The first two thirds of a valid JPEG, so decoding fails partway.
  test::write_text(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
  struct Case {
    std::string source, message;
  } cases[] = {
      {(dir / "missing.png").string(),
       "无法读取图片 " + (dir / "missing.png").string() + ": No such file or directory (os error 2)"},
      {(dir / "logo.gif").string(),
       "无法读取图片 " + (dir / "logo.gif").string() + ": the picture format `gif` is not supported"},
      {(dir / "cut.jpg").string(),
       "无法读取图片 " + (dir / "cut.jpg").string() + ": Premature end of JPEG file"},
  };
  for (const auto& c : cases) {
    auto lines = run(options({"android", "ios", "macos", "windows", "web"}, c.source));
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), c.message);
    // Only the five empty platform folders remain: nothing was written.
    EXPECT_EQ(files_in(project), (std::set<std::string>{"android", "ios", "macos", "web", "windows"}));
  }
}

TEST_F(IconSets, AFailureLeavesTheSetsWrittenBeforeIt) {
  folders({"android", "ios", "macos", "web"});
  // A file where the macOS catalogue goes: Android and iOS are written before the failure and web,
  // which comes after, gets nothing.
  test::write_text(project / "macos/Runner/Assets.xcassets", "a file");
  auto lines = run(options({"android", "ios", "macos", "web"}, source(test::gradient(64, 64))));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "创建目录失败: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(res / "mipmap-xxxhdpi/ic_launcher.png"));
  EXPECT_TRUE(fs::exists(project / "ios/Runner/Assets.xcassets/AppIcon.appiconset/Contents.json"));
  EXPECT_EQ(files_in(project / "web"), std::set<std::string>{});

  // A catalogue file that cannot be written: the message of the file writer.
  fs::path d = project / "ios/Runner/Assets.xcassets/AppIcon.appiconset";
  fs::remove(d / "Contents.json");
  // A folder with content stands where Contents.json goes, so the catalogue write fails with the
  // file writer's message.
  fs::create_directories(d / "Contents.json/inside");
  lines = run(options({"ios"}, source(test::gradient(64, 64))));
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "写入失败 " + (d / "Contents.json").string() + ": 不是普通文件（文件夹）");
}

// Through the dispatcher, as the page calls it.
class GenerateIconsCommand : public IconSets {
 protected:
  test::Bridge bridge;
  std::string call_args(const util::json::Json& options) {
    return util::json::Json{{"path", project.string()}, {"options", options}}.dump();
  }
};

TEST_F(GenerateIconsCommand, AnswersTheLines) {
  folders({"web"});
  std::string src = source(test::gradient(64, 64));
  const std::string answer =
      R"(["⚠️ 原图仅 64x64，建议使用 1024x1024 以上的图片","Web: 已生成 favicon 与 PWA 图标"])";
  // Named options: the unknown key is ignored.
  auto r = bridge.call("generate_icons", call_args({{"source", src},
                                                    {"platforms", {"web"}},
                                                    {"background", "#fff"},
                                                    {"androidAdaptive", false},
                                                    {"macRounded", false},
                                                    {"unknown", 1}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, answer);
  // Positional options in field order source, platforms, background, androidAdaptive, macRounded
  // give the same answer.
  r = bridge.call("generate_icons", call_args(util::json::Json::array({src, {"web"}, "#fff", true, true})));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, answer);

  r = bridge.call("generate_icons", call_args(util::json::Json::array({src, {"linux"}, "#fff", true, true})));
  ASSERT_FALSE(r);
  // The generator's error comes back without any prefix.
  EXPECT_EQ(r.error(), NO_PLATFORM);
}

TEST_F(GenerateIconsCommand, RejectsOptionsThatAreNotWhole) {
  folders({"web"});
  std::string src = source(test::gradient(64, 64));
  const std::string prefix = "invalid args `options` for command `generate_icons`: ";
  util::json::Json whole = {{"source", src},
                            {"platforms", {"web"}},
                            {"background", "#fff"},
                            {"androidAdaptive", false},
                            {"macRounded", false}};
  auto without = [&](const char* key) {
    auto j = whole;
    j.erase(key);
    return call_args(j);
  };
  auto platforms_as_text = whole;
  platforms_as_text["platforms"] = "web";
  struct Case {
    std::string args, message;
  } cases[] = {
      {without("macRounded"), prefix + "missing field `macRounded`"},
      {without("source"), prefix + "missing field `source`"},
      {call_args(platforms_as_text), prefix + "invalid type: string \"web\", expected a sequence"},
      {call_args(util::json::Json::array({src, {"web"}, "#fff", true})),
       prefix + "invalid length 4, expected struct IconOptions with 5 elements"},
      {call_args(util::json::Json::array({src, {"web"}, "#fff", true, true, 6})),
       prefix + "invalid length 6, expected struct IconOptions with 5 elements"},
      {call_args("web"), prefix + "invalid type: string \"web\", expected struct IconOptions"},
      {util::json::Json{{"options", whole}}.dump(),
       "invalid args `path` for command `generate_icons`: command generate_icons missing required key path"},
      {util::json::Json{{"path", project.string()}}.dump(),
       prefix + "command generate_icons missing required key options"},
  };
  for (const auto& c : cases) {
    auto r = bridge.call("generate_icons", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.message);
  }
  // No rejected call writes anything.
  EXPECT_EQ(files_in(project / "web"), std::set<std::string>{});
}

}  // namespace
