// Times each reader of the app on the largest file it takes, made of what
// costs its parse the most (the files of the reader test): the call through
// the dispatcher against, in the same run, a plain whole read of the same
// file, in pairs whose order alternates, the file made afresh for each pair.
// Prints, per reader, the medians of both and of each pair's ratio.
//
//   bench_largest_files [pairs] [name…]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/largest_files.h"
#include "timing.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using bench::median;
using bench::ms;

}  // namespace

int main(int argc, char** argv) {
  int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  fs::copy(test::fixtures() / "kotlin_app", dir / "app", fs::copy_options::recursive);
  test::Bridge bridge;

  std::printf("%d pairs per reader, order alternating; times in ms\n", pairs);
  std::printf("%-24s %10s %10s %10s %8s\n", "file", "MiB", "reader", "read", "ratio");
  bool failed = false;
  for (const test::LargestFile& r : test::largest_files(dir.path(), bridge)) {
    if (!only.empty() && std::find(only.begin(), only.end(), r.what) == only.end()) continue;
    fs::path saved = dir / "saved";
    bool existed = fs::exists(r.file);
    if (existed) fs::rename(r.file, saved);
    std::vector<double> reader, read, ratio;
    for (int i = 0; i < pairs; ++i) {
      // Made again for every pair: a reader may change its file (the profile gets its block).
      if (!test::fill(r.file, r.bound, r.head, r.line, r.tail)) {
        std::fprintf(stderr, "%s: cannot write %s\n", r.what.c_str(), r.file.c_str());
        return 1;
      }
      double x = 0, y = 0;
      auto run_reader = [&] {
        x = ms([&] {
          if (auto answer = r.call(); !answer) {
            std::fprintf(stderr, "%s: %s\n", r.what.c_str(), answer.error().c_str());
            failed = true;
          }
        });
      };
      auto run_read = [&] { y = ms([&] { failed |= !util::read_file(r.file); }); };
      bench::in_turn(i, run_reader, run_read);
      reader.push_back(x);
      read.push_back(y);
      ratio.push_back(x / y);
    }
    std::printf("%-24s %10.3f %10.1f %10.1f %8.1f\n", r.what.c_str(), r.bound / 1048576.0, median(reader),
                median(read), median(ratio));
    std::fflush(stdout);
    fs::remove(r.file);
    if (existed) fs::rename(saved, r.file);
  }
  if (failed) {
    std::fprintf(stderr, "a call or a read failed\n");
    return 1;
  }
  return 0;
}
