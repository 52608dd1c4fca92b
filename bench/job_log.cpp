// Log throughput of the job runner: a child prints 1,000,000 short lines
// through builder::Job::run into an application handle that only counts,
// beside the rate at which the same child's output is read raw from a pipe.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "builder/job.h"

namespace {

constexpr long kLines = 1'000'000;

class CountingApp : public platform::AppHandle {
 public:
  Status emit(std::string_view, std::string payload) override {
    events.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(payload.size(), std::memory_order_relaxed);
    return {};
  }
  void exit(int) override {}
  std::atomic<long> events{0};
  std::atomic<long> bytes{0};
};

util::Command child() {
  util::Command c("seq");
  c.arg(std::to_string(kLines));
  return c;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Reads the child's standard output to its end and throws it away.
double raw_seconds() {
  auto c = child();
  c.out = util::Stdio::pipe;
  auto start = std::chrono::steady_clock::now();
  auto started = util::spawn(c);
  if (!started) {
    std::fprintf(stderr, "raw: %s\n", started.error().c_str());
    return 0;
  }
  char buf[65536];
  while (::read(started->out.get(), buf, sizeof buf) > 0) {
  }
  (void)util::wait_child(started->pid);
  return seconds_since(start);
}

double job_seconds(CountingApp& app, const std::shared_ptr<CountingApp>& handle) {
  builder::Job job{handle, ".", std::make_shared<builder::BuildState>(), "build"};
  auto start = std::chrono::steady_clock::now();
  auto r = job.run(child());
  double s = seconds_since(start);
  if (!r || !*r) std::fprintf(stderr, "job: %s\n", r ? "child failed" : r.error().c_str());
  if (app.events != kLines + 1)
    std::fprintf(stderr, "job: %ld events, expected %ld\n", app.events.load(), kLines + 1);
  return s;
}

}  // namespace

int main() {
  auto app = std::make_shared<CountingApp>();
  long rss_before = max_rss_kb();
  double raw = raw_seconds();
  double first = job_seconds(*app, app);
  long rss_after_one = max_rss_kb();
  app->events = 0;
  double second = job_seconds(*app, app);
  long rss_after_two = max_rss_kb();
  double best = std::min(first, second);

  std::printf("lines:            %ld per run\n", kLines);
  std::printf("raw pipe read:    %.3f s, %.0f lines/s\n", raw, kLines / raw);
  std::printf("job runner:       %.3f s, %.0f lines/s (best of two; %.3f s, %.3f s)\n", best, kLines / best,
              first, second);
  std::printf("per line:         %.0f ns\n", best * 1e9 / kLines);
  std::printf("max RSS:          %ld KiB before, %ld KiB after one run, %ld KiB after two\n", rss_before,
              rss_after_one, rss_after_two);
  return 0;
}
