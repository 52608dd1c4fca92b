// Log throughput of the job runner through the app's real event path: a child
// (`cat` of a prepared file) prints its lines through builder::Job::run into
// the window shell's event queue, which flushes them into a page script in a
// real web view; the page counts them. The anchor, measured in the same run
// in pairs whose order alternates, is the raw read of the same child from a
// pipe. Four kinds of lines: short, realistic flutter lines (~63 B), lines
// with bytes that are not UTF-8, and lines of 1 to 4 KB.
//
//   tests/e2e/display-session build/rel/bench_job_log [LINES] [PAIRS]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "builder/job.h"
#include "platform/shell.h"

namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using Clock = std::chrono::steady_clock;

// Counts the log lines that reach it; when it has all it was told to expect,
// it says so.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><script>
const ipc = (cmd, args = {}) => window.webkit.messageHandlers.ipc.postMessage({cmd, args})
let target = -1, count = 0
window.__kelpmoor = {deliver(events) {
  for (const [name, payload] of events) {
    if (name === 'build:log') count++
    else if (name === 'bench:expect') { target = payload; count = 0 }
  }
  if (count === target) { target = -1; ipc('got') }
}}
ipc('shell:ready').then(() => ipc('start'))
</script>)";

struct Kind {
  const char* name;
  long lines;
  std::string (*line)(long i);
};

std::string short_line(long i) { return std::to_string(i); }
std::string flutter_line(long i) {
  return "I/flutter (1234): line " + std::to_string(i) + " of the Gradle task 'assembleRelease'";
}
std::string broken_line(long i) {
  return "W/build (\xff\xfe" + std::to_string(i) + "): caf\xe9 na\xefve \xe4\xb8 cut " + std::to_string(i * 7);
}
std::string long_line(long i) {
  std::string s = "e: file:///src/lib/main.dart:" + std::to_string(i) + " ";
  std::size_t size = 1024 + (i * 7919) % 3072;
  while (s.size() < size) s += "type 'Future<List<Map<String, dynamic>>>' is not a subtype ";
  s.resize(size);
  return s;
}

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

util::Command cat(const fs::path& file) {
  util::Command c("cat");
  c.arg(file.string());
  return c;
}

double raw_seconds(const fs::path& file) {
  auto c = cat(file);
  c.out = util::Stdio::pipe;
  auto start = Clock::now();
  auto started = util::spawn(c);
  if (!started) return 0;
  char buf[65536];
  while (::read(started->out.get(), buf, sizeof buf) > 0) {
  }
  (void)util::wait_child(started->pid);
  return seconds_since(start);
}

// The page's "got": when the page has counted every line of the last run.
struct Arrival {
  std::mutex lock;
  std::condition_variable cv;
  bool got = false;
  void signal() {
    std::lock_guard l(lock);
    got = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(lock);
    cv.wait(l, [&] { return got; });
    got = false;
  }
};

void measure(std::shared_ptr<platform::AppHandle> app, Arrival& arrival, const fs::path& dir, long lines,
             int pairs) {
  const Kind kinds[] = {{"short", lines, short_line},
                        {"realistic ~63 B", lines, flutter_line},
                        {"not UTF-8", lines, broken_line},
                        {"1-4 KB", std::max(1L, lines / 20), long_line}};
  std::printf("%-16s %9s %11s %11s %11s %12s %8s %8s\n", "lines", "count", "raw /s", "queued /s", "in page /s",
              "page / raw", "MB", "RSS MB");
  for (const Kind& k : kinds) {
    fs::path file = dir / "lines.txt";
    std::uintmax_t bytes = 0;
    {
      std::ofstream out(file, std::ios::binary);
      for (long i = 0; i < k.lines; ++i) {
        std::string l = k.line(i);
        bytes += l.size() + 1;
        out << l << '\n';
      }
    }
    std::vector<double> raw, queued, paged, ratio;
    for (int p = 0; p < pairs; ++p) {
      auto run_raw = [&] { raw.push_back(raw_seconds(file)); };
      auto run_job = [&] {
        (void)app->emit("bench:expect", std::to_string(k.lines + 1));  // the command line is a line too
        builder::Job job{app, dir.string(), std::make_shared<builder::BuildState>(), "build"};
        auto start = Clock::now();
        auto r = job.run(cat(file));
        queued.push_back(seconds_since(start));
        arrival.wait();
        paged.push_back(seconds_since(start));
        if (!r || !*r) std::fprintf(stderr, "job: %s\n", r ? "child failed" : r.error().c_str());
      };
      if (p % 2) {
        run_job();
        run_raw();
      } else {
        run_raw();
        run_job();
      }
      ratio.push_back(paged.back() / raw.back());
    }
    std::printf("%-16s %9ld %11.0f %11.0f %11.0f %11.1fx %8.1f %8.1f\n", k.name, k.lines, k.lines / median(raw),
                k.lines / median(queued), k.lines / median(paged), median(ratio), bytes / 1e6,
                max_rss_kb() / 1024.0);
    std::fflush(stdout);
  }
}

std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1'000'000;
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::path dir = fs::temp_directory_path() / ("bench-job-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  static const shell::PageFile files[] = {{"index.html", "text/html", as_bytes(kPage)}};
  shell::Options o;
  o.window = {.label = "main", .title = "bench", .content = "index.html", .width = 800, .height = 600,
              .min_width = 400, .min_height = 300};
  o.files = files;
  o.app_id = "dev.vellacor.KelpmoorBench";
  Arrival arrival;
  std::printf("medians of %d pairs; queued: until the job returns, every line in the shell's queue; "
              "in page: until the page has counted every line\n",
              pairs);
  o.handler = [&](std::string name, platform::Arguments, std::shared_ptr<platform::AppHandle> app,
                  shell::Resolver resolve) {
    resolve("null");
    if (name == "got") arrival.signal();
    if (name == "start")
      std::thread([app, &arrival, dir, lines, pairs] {
        measure(app, arrival, dir, lines, pairs);
        app->exit(0);
      }).detach();
  };
  auto r = shell::run(std::move(o));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return *r;
}
