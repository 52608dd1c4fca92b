// What syncing costs the app-information save: project::save of a real
// project (every platform file it carries, each synced before its rename and
// its folder after) against, in the same run, the same files read and
// replaced as before the syncs (temporary file, write, close, rename), in
// pairs whose order alternates, each on fresh copies. Prints the medians of
// both, of the difference and of the ratio of each pair. The folder's file
// system is what is measured: give one on the disk in question.
//
//   bench_durable_save PROJECT [pairs] [folder]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "project/save.h"
#include "timing.h"
#include "util/files.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using bench::median;
using bench::ms;

constexpr const char* UPDATE = R"({"appName":"Renamed","versionName":"2.0.0","buildNumber":"7",
  "androidApplicationId":"com.example.renamed","iosBundleId":"com.example.renamed",
  "macosBundleId":"com.example.renamed","windowsBinaryName":"renamed","companyName":"Renamed Co",
  "copyright":"© 2027"})";

// The replacement as it was before the syncs.
bool replace_unsynced(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp1");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = util::write_all(fd, bytes).has_value();
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_durable_save PROJECT [pairs] [folder]\n");
    return 2;
  }
  const fs::path source = argv[1];
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  fs::path root = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) /
                  ("bench-durable-save-" + std::to_string(::getpid()));
  project::ConfigUpdate update;
  if (auto s = project::read(util::json::Json::parse(UPDATE), update); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }

  // The files a save replaces and their new bytes, from one save ahead of the timing.
  std::vector<std::pair<std::string, std::string>> changed;
  {
    const fs::path scratch = root / "scratch";
    fs::create_directories(root);
    fs::copy(source, scratch, fs::copy_options::recursive);
    auto lines = project::save(scratch.string(), update);
    if (!lines) {
      std::fprintf(stderr, "save: %s\n", lines.error().c_str());
      return 1;
    }
    for (const std::string& l : *lines) {
      std::string rel = l.substr(l.rfind("→ ") + std::string("→ ").size());
      auto bytes = util::read_file(scratch / rel);
      if (!bytes) return 1;
      changed.emplace_back(rel, *bytes);
    }
    fs::remove_all(scratch);
  }

  std::vector<double> synced, unsynced, diff, ratio;
  bool failed = false;
  for (int i = 0; i < pairs; ++i) {
    const fs::path a = root / ("a" + std::to_string(i)), b = root / ("b" + std::to_string(i));
    fs::copy(source, a, fs::copy_options::recursive);
    fs::copy(source, b, fs::copy_options::recursive);
    double x = 0, y = 0;
    auto run_save = [&] { x = ms([&] { failed |= !project::save(a.string(), update); }); };
    // Each file read, as the save reads it, then replaced with the save's bytes.
    auto run_anchor = [&] {
      y = ms([&] {
        for (const auto& [rel, bytes] : changed)
          failed |= !util::read_file(b / rel) || !replace_unsynced(b / rel, bytes);
      });
    };
    bench::in_turn(i, run_save, run_anchor);
    synced.push_back(x);
    unsynced.push_back(y);
    diff.push_back(x - y);
    ratio.push_back(x / y);
    fs::remove_all(a);
    fs::remove_all(b);
  }
  if (failed) {
    std::fprintf(stderr, "a save or a replacement failed\n");
    return 1;
  }
  const std::size_t files = changed.size();
  std::printf("folder: %s; %zu files replaced a save; %d pairs, order alternating\n",
              root.parent_path().c_str(), files, pairs);
  std::printf("project::save, synced             median %8.2f ms\n", median(synced));
  std::printf("same replacements, unsynced       median %8.2f ms\n", median(unsynced));
  std::printf("difference (median of pairs)             %8.2f ms\n", median(diff));
  std::printf("ratio (median of pairs)                  %8.2fx\n", median(ratio));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
