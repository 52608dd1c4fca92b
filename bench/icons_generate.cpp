// Times the icon run for all five platforms (adaptive Android icon, rounded
// macOS icons) from a 1024 × 1024 PNG against one ImageMagick `convert` that
// reads the same picture and writes the same pictures (same sides, the same
// flattening, padding and icon file), in pairs whose order alternates. Prints
// the medians of both and of the ratio of each pair.
//
//   bench_icons_generate [pairs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "icons/codec.h"
#include "icons/icons.h"
#include "timing.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using bench::median;
using bench::ms;

// A photo-like picture: smooth colours, some texture, transparent corners.
icons::Image picture(std::uint32_t side) {
  // side must be at least 2, since the colour ramps divide by side - 1.
  icons::Image img(side, side);
  float r = side / 2.0f;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = img.at(x, y);
      // Red climbs with x and green with y, from 0 at one edge to 255 at the other; blue wobbles
      // between 68 and 188 around 128.
      p[0] = static_cast<std::uint8_t>(x * 255 / (side - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (side - 1));
      p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.05f) * std::cos(y * 0.07f));
      // Pixels whose centre lies beyond 95 % of the half side from the middle are fully
      // transparent: for 1024, everything outside a circle of radius 486.4 goes clear, corners
      // included.
      p[3] = std::hypot(x + 0.5f - r, y + 0.5f - r) > r * 0.95f ? 0 : 255;
    }
  return img;
}

// What the icon run writes, as ImageMagick is told to make it.
enum class Kind { plain, flat, padded, ico };
// One output file: side is the canvas written and inner the side the picture is resized to before
// padding; the two differ only for padded outputs.
struct Output {
  std::string path;
  Kind kind;
  std::uint32_t side, inner;
};

std::vector<Output> outputs() {
  std::vector<Output> v;
  const char* densities[] = {"mdpi", "hdpi", "xhdpi", "xxhdpi", "xxxhdpi"};
  const std::uint32_t sides[] = {48, 72, 96, 144, 192};
  for (int i = 0; i < 5; ++i) {
    std::string dir = std::string("android/app/src/main/res/mipmap-") + densities[i] + "/";
    // Android's foreground canvas is 108/48 of the icon side with the picture at 62 % of it: 48
    // gives a 108 canvas holding 67 pixels, 192 a 432 canvas holding 268.
    std::uint32_t canvas = sides[i] * 108 / 48;
    v.push_back({dir + "ic_launcher.png", Kind::plain, sides[i], sides[i]});
    v.push_back({dir + "ic_launcher_foreground.png", Kind::padded, canvas,
                 static_cast<std::uint32_t>(std::lround(canvas * 0.62f))});
  }
  // The iOS sizes are flattened rather than padded, so they lose their transparency to the
  // background colour.
  const std::pair<const char*, std::uint32_t> ios[] = {
      {"20x20@1x", 20},  {"20x20@2x", 40}, {"20x20@3x", 60},  {"29x29@1x", 29},      {"29x29@2x", 58},
      {"29x29@3x", 87},  {"40x40@1x", 40}, {"40x40@2x", 80},  {"40x40@3x", 120},     {"60x60@2x", 120},
      {"60x60@3x", 180}, {"76x76@1x", 76}, {"76x76@2x", 152}, {"83.5x83.5@2x", 167}, {"1024x1024@1x", 1024}};
  for (const auto& [name, side] : ios)
    v.push_back({std::string("ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-") + name + ".png",
                 Kind::flat, side, side});
  // macOS keeps 824/1024 of the side: 1024 gives 824, and 16 gives 12.875, rounded to 13.
  for (std::uint32_t side : {16, 32, 64, 128, 256, 512, 1024})
    v.push_back({"macos/Runner/Assets.xcassets/AppIcon.appiconset/app_icon_" + std::to_string(side) + ".png",
                 Kind::padded, side, static_cast<std::uint32_t>(std::lround(side * 824.0f / 1024))});
  v.push_back({"windows/runner/resources/app_icon.ico", Kind::ico, 256, 256});
  v.push_back({"web/favicon.png", Kind::plain, 32, 32});
  // The maskable web icons keep 80 %: 192 gives 154 and 512 gives 410. The whole list comes to 38
  // outputs: 10 Android, 15 iOS, 7 macOS, 1 Windows and 5 web.
  for (std::uint32_t side : {192, 512}) {
    v.push_back({"web/icons/Icon-" + std::to_string(side) + ".png", Kind::plain, side, side});
    v.push_back({"web/icons/Icon-maskable-" + std::to_string(side) + ".png", Kind::padded, side,
                 static_cast<std::uint32_t>(std::lround(side * 0.8f))});
  }
  return v;
}

// Single quotes keep each path one word for the shell that std::system starts.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// One `convert` reading the source once and writing every output from a clone.
std::string convert_command(const fs::path& source, const fs::path& project) {
  // Lanczos, set once here, holds for every resize that follows.
  std::string cmd = "convert " + quoted(source) + " -filter Lanczos";
  for (const Output& o : outputs()) {
    // The output folders are made while the command is built, before any timing, so the timed
    // convert only writes files.
    fs::create_directories((project / o.path).parent_path());
    std::string s = std::to_string(o.side), in = std::to_string(o.inner);
    // Each output works on a fresh clone of image 0 inside escaped parentheses; +delete drops the
    // clone once written, so the next one starts from the source again.
    cmd += " \\( -clone 0";
    switch (o.kind) {
      case Kind::plain:
        cmd += " -resize " + s + "x" + s;
        break;
      case Kind::flat:
        // The same colour as the background handed to icons::generate in main.
        cmd += " -resize " + s + "x" + s + " -background '#336699' -alpha remove -alpha off";
        break;
      case Kind::padded:
        cmd += " -resize " + in + "x" + in + " -background none -gravity center -extent " + s + "x" + s;
        break;
      case Kind::ico:
        // The ico gets no resize of its own; ImageMagick builds its seven sizes from the full
        // source clone.
        cmd += " -define icon:auto-resize=256,128,64,48,32,24,16";
        break;
    }
    cmd += " -write " + quoted(project / o.path) + " +delete \\)";
  }
  // null: throws away the image list still open at the end, so only the -write outputs reach the
  // disk.
  return cmd + " null:";
}

// Counts the regular files anywhere under dir into files and returns their summed size.
std::uintmax_t bytes_under(const fs::path& dir, int& files) {
  std::uintmax_t total = 0;
  files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      total += e.file_size();
      ++files;
    }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one pair, and 11 when no count is given.
  int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  fs::path root = fs::temp_directory_path() / ("bench-icons-" + std::to_string(::getpid()));
  fs::path project = root / "app", anchor = root / "magick";
  // The five platform folders exist before the first run of icons::generate.
  for (const char* p : {"android", "ios", "macos", "windows", "web"}) fs::create_directories(project / p);
  auto png = icons::encode_png(picture(1024));
  if (!png || !util::write(root / "logo.png", *png)) {
    std::fprintf(stderr, "cannot write the source picture\n");
    return 1;
  }
  // The same five platforms and background #336699 as the convert command.
  icons::IconOptions options{
      (root / "logo.png").string(), {"android", "ios", "macos", "windows", "web"}, "#336699", true, true};
  const std::string convert = convert_command(root / "logo.png", anchor);

  std::vector<double> ours, theirs, ratio;
  std::size_t lines = 0;
  bool failed = false;
  for (int i = 0; i < pairs; ++i) {
    double a = 0, b = 0;
    auto run_ours = [&] {
      a = ms([&] {
        auto r = icons::generate(project, options);
        // lines keeps the answer count of the last run only, 0 when that run failed.
        lines = r ? r->size() : 0;
      });
    };
    // failed follows convert's exit status alone; the outcome of icons::generate shows only
    // through lines.
    auto run_theirs = [&] { b = ms([&] { failed |= std::system(convert.c_str()) != 0; }); };
    bench::in_turn(i, run_ours, run_theirs);
    ours.push_back(a);
    theirs.push_back(b);
    // Each ratio divides one pair's own times, so a slowdown spanning the pair weighs on both
    // sides of it.
    ratio.push_back(a / b);
  }
  if (failed) std::fprintf(stderr, "convert failed\n");

  int files = 0, anchor_files = 0;
  // Both folders are measured after the last pair, whose files overwrote those of the earlier
  // pairs.
  std::uintmax_t written = bytes_under(project, files), anchor_written = bytes_under(anchor, anchor_files);
  std::printf("source: 1024x1024 PNG, %zu bytes; run answered %zu lines; %d pairs, order alternating\n",
              png->size(), lines, pairs);
  std::printf("icons::generate (5 platforms)  median %8.1f ms  %d files, %ju bytes\n", median(ours), files,
              written);
  std::printf("ImageMagick convert, same set  median %8.1f ms  %d files, %ju bytes\n", median(theirs),
              anchor_files, anchor_written);
  std::printf("ratio (median of pairs)        %.2fx\n", median(ratio));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
