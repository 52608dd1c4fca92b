// Times the icon run for all five platforms (adaptive Android icon, rounded
// macOS icons) from a 1024 × 1024 PNG, and, apart, its two costly parts:
// Lanczos3 resampling to every output side and PNG encoding of the results.
//
//   bench_icons_generate [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "icons/codec.h"
#include "icons/files.h"
#include "icons/icons.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A photo-like picture: smooth colours, some texture, transparent corners.
icons::Image picture(std::uint32_t side) {
  icons::Image img(side, side);
  float r = side / 2.0f;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / (side - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (side - 1));
      p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.05f) * std::cos(y * 0.07f));
      p[3] = std::hypot(x + 0.5f - r, y + 0.5f - r) > r * 0.95f ? 0 : 255;
    }
  return img;
}

template <class F>
double best_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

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
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path root = fs::temp_directory_path() / ("bench-icons-" + std::to_string(::getpid()));
  fs::path project = root / "app";
  for (const char* p : {"android", "ios", "macos", "windows", "web"}) fs::create_directories(project / p);
  icons::Image src = picture(1024);
  auto png = icons::encode_png(src);
  if (!png || !util::write(root / "logo.png", *png)) {
    std::fprintf(stderr, "cannot write the source picture\n");
    return 1;
  }

  icons::IconOptions options{
      (root / "logo.png").string(), {"android", "ios", "macos", "windows", "web"}, "#336699", true, true};
  std::size_t lines = 0;
  double run_ms = best_ms(rounds, [&] {
    auto r = icons::generate(project, options);
    lines = r ? r->size() : 0;
  });
  int files = 0;
  std::uintmax_t written = bytes_under(project, files);

  double load_ms = best_ms(rounds, [&] { (void)icons::load_source(root / "logo.png"); });
  // One resample per file of the run (the round and foreground icons of Android included).
  const std::uint32_t sides[] = {48,  72, 96, 144, 192, 72,  67,  100, 134,  201, 268, 20,  29,  40,  58,
                                 60,  76, 80, 87,  120, 152, 167, 180, 1024, 13,  26,  52,  103, 206, 412,
                                 824, 16, 24, 32,  48,  64,  128, 256, 32,   192, 154, 512, 410};
  std::vector<icons::Image> outputs;
  double resample_ms = best_ms(rounds, [&] {
    outputs.clear();
    for (std::uint32_t s : sides) outputs.push_back(icons::resample(src, s));
  });
  std::size_t encoded = 0;
  double encode_ms = best_ms(rounds, [&] {
    encoded = 0;
    for (const auto& img : outputs) encoded += icons::encode_png(img)->size();
  });

  std::printf("source: 1024x1024 PNG, %zu bytes; run answered %zu lines\n", png->size(), lines);
  std::printf("icons::generate (5 platforms)  %8.1f ms (best of %d), %d files, %ju bytes\n", run_ms, rounds,
              files, written);
  std::printf("  load_source                  %8.1f ms\n", load_ms);
  std::printf("  resample to %zu sides         %8.1f ms\n", std::size(sides), resample_ms);
  std::printf("  encode those as PNG          %8.1f ms (%zu bytes)\n", encode_ms, encoded);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
