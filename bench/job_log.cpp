// Log throughput of the job runner. A child (`cat` of a prepared file) prints
// its lines through builder::Job::run into the window shell's event queue;
// two ways to the end of that path are timed:
//   back end: the queue flushed on a GLib main loop, as the window flushes
//     it, into the script text that would be handed to the web view (the
//     script is counted and dropped; no web view in this process yet);
//   web view: the same flushes evaluated in a real web view, whose page
//     counts the lines.
// The anchor, measured in the same run in pairs whose order alternates, is
// the raw read of the same child from a pipe. Four kinds of lines: short,
// realistic flutter lines (~63 B), lines with bytes that are not UTF-8, and
// lines of 1 to 4 KB (a twentieth of LINES of them by default).
// Memory: the largest rise of the process's resident size over a back-end
// run, sampled at every flush (the queue waiting for the main loop is what
// could grow).
//
//   tests/e2e/display-session build/rel/bench_job_log [LINES] [PAIRS] [LONG_LINES]
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "builder/job.h"
#include "platform/linux/shell/gtk.h"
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

// The event that closes a back-end run; the flush whose script ends with it
// has built every line of the run into script text.
constexpr std::string_view kEnd = "bench:end";
constexpr std::string_view kEndTail = R"(["bench:end",null]]))";

struct Kind {
  const char* name;
  long lines;
  std::string (*line)(long i);
  fs::path file;
  std::uintmax_t bytes = 0;
};

std::string short_line(long i) { return std::to_string(i); }
std::string flutter_line(long i) {
  return "I/flutter (1234): line " + std::to_string(i) + " of the Gradle task 'assembleRelease'";
}
std::string broken_line(long i) {
  return "W/build (\xff\xfe" + std::to_string(i) + "): caf\xe9 na\xefve \xe4\xb8 cut " +
         std::to_string(i * 7);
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

// The resident size now, in KiB.
long rss_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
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

// One signal from the main loop to the measuring thread.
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

// Runs `cat` of the kind's file as a build job's working child.
double job_seconds(const std::shared_ptr<platform::AppHandle>& app, const fs::path& dir, const Kind& k,
                   const std::function<void()>& after) {
  builder::Job job{app, dir.string(), std::make_shared<builder::BuildState>(), "build"};
  auto start = Clock::now();
  auto r = job.run(cat(k.file));
  if (!r || !*r) std::fprintf(stderr, "job: %s\n", r ? "child failed" : r.error().c_str());
  double queued = seconds_since(start);
  after();
  return queued;
}

// Times `run` (which returns the seconds to the end of its way) against the
// raw read, in pairs whose order alternates; prints one row.
void pairs_of(const Kind& k, int pairs, const std::function<std::pair<double, double>()>& run,
              const std::function<long()>& memory) {
  std::vector<double> raw, queued, done, ratio;
  for (int p = 0; p < pairs; ++p) {
    auto run_job = [&] {
      auto [q, d] = run();
      queued.push_back(q);
      done.push_back(d);
    };
    if (p % 2) {
      run_job();
      raw.push_back(raw_seconds(k.file));
    } else {
      raw.push_back(raw_seconds(k.file));
      run_job();
    }
    ratio.push_back(done.back() / raw.back());
  }
  std::printf("%-16s %9ld %8.1f %11.0f %11.0f %11.0f %9.1fx %9.1f\n", k.name, k.lines, k.bytes / 1e6,
              k.lines / median(raw), k.lines / median(queued), k.lines / median(done), median(ratio),
              memory() / 1024.0);
  std::fflush(stdout);
}

void header(const char* way) {
  std::printf("%-16s %9s %8s %11s %11s %11s %10s %9s\n", "lines", "count", "MB", "raw /s", "queued /s", way,
              "/ raw", "RSS MB");
}

// The back end's path: the real event queue of the window shell, flushed on
// this thread's main loop into script text, without a web view.
void back_end(std::vector<Kind>& kinds, const fs::path& dir, int pairs) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto events = std::make_shared<shell::gtk::Events>([loop](int) { g_main_loop_quit(loop); });
  Arrival arrival;
  std::atomic<long> peak{0};
  std::size_t scripts = 0, script_bytes = 0;  // main loop
  events->attach([&](std::string_view script) {
    peak = std::max(peak.load(), rss_kb());
    ++scripts;
    script_bytes += script.size();
    if (script.ends_with(kEndTail)) arrival.signal();
  });
  events->set_ready(true);
  std::thread measuring([&] {
    std::printf(
        "back end: the job's lines through the shell's event queue into page scripts (no web view)\n");
    header("scripts /s");
    std::shared_ptr<platform::AppHandle> app = events;
    for (const Kind& k : kinds) {
      long rise = 0;
      pairs_of(
          k, pairs,
          [&] {
            long before = rss_kb();
            peak = before;
            auto start = Clock::now();
            double queued = job_seconds(app, dir, k, [&] {
              (void)app->emit_written(kEnd, "null");
              arrival.wait();
            });
            double done = seconds_since(start);
            rise = std::max(rise, peak.load() - before);
            return std::pair{queued, done};
          },
          [&] { return rise; });
    }
    app->exit(0);
  });
  g_main_loop_run(loop);
  measuring.join();
  std::printf("(%zu scripts, %.1f MB of script text; RSS MB: the largest rise over a run)\n\n", scripts,
              script_bytes / 1e6);
  events->detach();
  g_main_loop_unref(loop);
}

std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The same path into a real web view, whose page counts the lines.
int web_view(std::vector<Kind>& kinds, const fs::path& dir, int pairs) {
  static const shell::PageFile files[] = {{"index.html", "text/html", as_bytes(kPage)}};
  shell::Options o;
  o.window = {.label = "main",
              .title = "bench",
              .content = "index.html",
              .width = 800,
              .height = 600,
              .min_width = 400,
              .min_height = 300};
  o.files = files;
  o.app_id = "dev.vellacor.KelpmoorBench";
  Arrival arrival;
  o.handler = [&](std::string name, platform::Arguments, std::shared_ptr<platform::AppHandle> app,
                  shell::Resolver resolve) {
    resolve("null");
    if (name == "got") arrival.signal();
    if (name != "start") return;
    std::thread([app, &arrival, &kinds, dir, pairs] {
      std::printf("web view: the same lines into a real web view, counted by its page\n");
      header("in page /s");
      for (const Kind& k : kinds)
        pairs_of(
            k, pairs,
            [&] {
              (void)app->emit("bench:expect", std::to_string(k.lines + 1));  // the command line is a line too
              auto start = Clock::now();
              double queued = job_seconds(app, dir, k, [&] { arrival.wait(); });
              return std::pair{queued, seconds_since(start)};
            },
            [] { return max_rss_kb(); });
      std::printf("(RSS MB: the process's peak so far)\n");
      app->exit(0);
    }).detach();
  };
  auto r = shell::run(std::move(o));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1'000'000;
  int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  long long_lines = argc > 3 ? std::max(1L, std::atol(argv[3])) : std::max(1L, lines / 20);
  fs::path dir = fs::temp_directory_path() / ("bench-job-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<Kind> kinds = {{"short", lines, short_line, {}, 0},
                             {"realistic ~63 B", lines, flutter_line, {}, 0},
                             {"not UTF-8", lines, broken_line, {}, 0},
                             {"1-4 KB", long_lines, long_line, {}, 0}};
  for (Kind& k : kinds) {
    k.file = dir / (std::to_string(&k - kinds.data()) + ".txt");
    std::ofstream out(k.file, std::ios::binary);
    for (long i = 0; i < k.lines; ++i) {
      std::string l = k.line(i);
      k.bytes += l.size() + 1;
      out << l << '\n';
    }
  }
  std::printf(
      "medians of %d pairs; queued: until the job returns, every line in the shell's queue; "
      "/ raw: time to the end of the way over the raw read's time\n\n",
      pairs);
  std::fflush(stdout);
  back_end(kinds, dir, pairs);
  int status = getenv("BENCH_NO_WEB_VIEW") ? 0 : web_view(kinds, dir, pairs);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
