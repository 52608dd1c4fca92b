// A replacement reaches the disk before it replaces: the system calls of real
// saves, traced with strace. The test runs itself again under strace with
// KELPMOOR_TRACED_SAVE naming a folder; that run saves there and ends, and
// the test reads the trace: every temporary file renamed over a file had its
// data synced after its last write and before the rename, and the folder was
// synced after it. Without both, a power cut right after a save may leave
// the file empty on APFS, XFS or ext4 without its rename heuristics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "builder/output_files.h"
#include "project/save.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/secret_service.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr const char* kRole = "KELPMOOR_TRACED_SAVE";

// The saves to trace, in the folder `dir`: the app-information save of a
// project (every platform file it carries), the settings and an artifact copy.
void save_everything(const fs::path& dir) {
  fs::copy(test::fixtures() / "kotlin_app", dir / "app", fs::copy_options::recursive);
  project::ConfigUpdate u;
  auto read = project::read(util::json::Json::parse(R"({"appName":"Renamed","versionName":"2.0.0",
      "buildNumber":"7","androidApplicationId":"com.example.renamed","iosBundleId":"com.example.renamed",
      "macosBundleId":"com.example.renamed","windowsBinaryName":"renamed","companyName":"Renamed Co",
      "copyright":"© 2027"})"),
                            u);
  ASSERT_TRUE(read) << read.error();
  auto saved = project::save((dir / "app").string(), u);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_GE(saved->size(), 8u);

  test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  test::NoSessionBus no_bus;
  settings::Settings s;
  s.recentProjects = {(dir / "app").string()};
  ASSERT_TRUE(settings::save(s));
  s.outputDir = "/out";
  ASSERT_TRUE(settings::save(s));  // now over an existing file

  test::write_text(dir / "build/app-release.apk", "apk bytes");
  fs::create_directories(dir / "app/dist");
  ASSERT_TRUE(builder::copy_to(dir / "build/app-release.apk", dir / "app/dist/demo_1.0.0_1.apk"));
}

struct Rename {
  std::size_t at;
  std::string from, to;
};

// What the trace says of the replacements: one message per fault, none when
// every rename was synced on both sides; `renamed` receives the targets.
Lines faults(const std::string& trace, std::set<std::string>& renamed) {
  // -y shows a file descriptor with its path: fsync(5</tmp/x/.a.tmp12>).
  static const std::regex fd_call(R"re(^(?:\d+ +)?(write|fsync|fdatasync)\(\d+<([^>]*)>)re");
  static const std::regex rename_call(
      R"re(^(?:\d+ +)?rename(?:at2?)?\((?:(?:AT_FDCWD|\d+<[^>]*>), )?"([^"]*)", (?:(?:AT_FDCWD|\d+<[^>]*>), )?"([^"]*)".*\) = 0)re");
  std::vector<std::pair<std::string, std::string>> calls;  // (call, path), by line
  std::vector<Rename> renames;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, rename_call)) {
      renames.push_back({calls.size(), m[1], m[2]});
      calls.emplace_back("rename", m[1]);
    } else if (std::regex_search(line, m, fd_call)) {
      calls.emplace_back(m[1], m[2]);
    }
  }
  Lines out;
  for (const Rename& r : renames) {
    renamed.insert(r.to);
    auto is_sync = [](const std::string& call) { return call == "fsync" || call == "fdatasync"; };
    std::optional<std::size_t> last_write, data_sync;
    for (std::size_t i = 0; i < r.at; ++i) {
      if (calls[i].second != r.from) continue;
      if (calls[i].first == "write") last_write = i, data_sync.reset();
      if (is_sync(calls[i].first)) data_sync = i;
    }
    if (!last_write) out.push_back("no write to " + r.from);
    if (!data_sync) out.push_back(r.from + " renamed over " + r.to + " before its data was synced");
    const std::string folder = fs::path(r.to).parent_path().string();
    bool folder_synced = false;
    for (std::size_t i = r.at + 1; i < calls.size() && !folder_synced; ++i)
      folder_synced = is_sync(calls[i].first) && calls[i].second == folder;
    if (!folder_synced) out.push_back(folder + " not synced after " + r.to + " took its new file");
  }
  return out;
}

TEST(DurableWrite, EveryReplacementIsSyncedBeforeItsRenameAndItsFolderAfter) {
  if (const char* dir = std::getenv(kRole)) {
    save_everything(dir);
    return;
  }
  test::TempDir t;
  const fs::path trace = t / "trace";
  util::Command strace("strace");
  strace.arg_list({"-f", "-qq", "-y", "-s", "4096", "-o", trace.string(), "-e",
                   "trace=write,fsync,fdatasync,rename,renameat,renameat2",
                   fs::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=DurableWrite.EveryReplacementIsSyncedBeforeItsRenameAndItsFolderAfter"});
  strace.set_env(kRole, fs::canonical(t.path()).string());
  // The leak checker of a sanitized build cannot work under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  strace.set_env("ASAN_OPTIONS",
                 std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
  strace.err = util::Stdio::pipe;
  auto run = util::exec(std::move(strace), test::kToolDeadline);
  if (!run && util::failed_to_start(run.error()))
    GTEST_SKIP() << "strace cannot be run (scripts/deps installs it): " << run.error();
  ASSERT_TRUE(run) << run.error();
  if (run->stderr.find("Operation not permitted") != std::string::npos && !fs::exists(trace))
    GTEST_SKIP() << "the system does not let strace trace: " << run->stderr;
  ASSERT_TRUE(run->ok) << run->stdout << run->stderr;

  std::set<std::string> renamed;
  EXPECT_EQ(faults(test::read_text(trace), renamed), Lines{});
  const fs::path root = fs::canonical(t.path());
  for (const char* file :
       {"app/pubspec.yaml", "app/android/app/build.gradle.kts", "app/ios/Runner.xcodeproj/project.pbxproj",
        "app/windows/runner/Runner.rc", "data/kelpmoor/settings.json", "app/dist/demo_1.0.0_1.apk"})
    EXPECT_TRUE(renamed.contains((root / file).string())) << file << " was not replaced through a rename";
}

}  // namespace
