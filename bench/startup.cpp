// Start-up to the page's first message: the app given against the bare GTK 4
// + WebKitGTK 6.0 window (bench_bare_window), started in pairs whose order
// alternates, each with a fresh home folder. The app's page, once mounted,
// asks for the settings, and the settings file is opened; the bare window's
// page posts one message on load, whose handler opens the same file. The
// time is from the start of the program to that opening, seen through
// inotify. Prints the medians and the median of the pairs' ratios, how each
// program's web view painted (the line it printed naming its renderer and
// policy) and the load of the machine.
//
//   tests/e2e/display-session build/rel/bench_startup APP BARE_WINDOW [PAIRS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "timing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::median;

// The line of a program's standard error that names its web view's
// painting, or what a build that prints none kept.
std::string painting(const fs::path& stderr_file) {
  std::ifstream in(stderr_file);
  for (std::string line; std::getline(in, line);) {
    if (line.find("hardware acceleration policy") == std::string::npos) continue;
    constexpr std::string_view kPrefix = "kelpmoor: painting: ";
    return line.starts_with(kPrefix) ? line.substr(kPrefix.size()) : line;
  }
  return "not logged (WebKit's default)";
}

std::string load() {
  double l[3] = {};
  if (::getloadavg(l, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return text;
}

struct Run {
  double ms;  // negative when the first message did not come within a minute
  std::string painting;
};

// The time from the start of `program` to the first opening of its
// settings file.
Run first_message(const fs::path& program) {
  char tmpl[] = "/tmp/bench-startup-XXXXXX";
  if (!::mkdtemp(tmpl)) return {-1, ""};
  fs::path home = tmpl;
  fs::path data = home / ".local/share";
  fs::create_directories(data / "kelpmoor");
  std::ofstream(data / "kelpmoor/settings.json") << "{}";

  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, (data / "kelpmoor").c_str(), IN_OPEN) < 0) return {-1, ""};

  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
                                  "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                  "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                  "MESA_SHADER_CACHE_DISABLE=true"};
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CONFIG_HOME=") &&
        !v.starts_with("XDG_CACHE_HOME="))
      env.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  fs::path stderr_file = home / "stderr.txt";
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  auto start = Clock::now();
  int e = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  double ms = -1;
  if (e == 0) {
    // WebKit keeps its own data beside it (kelpmoor/mediakeys, ...): only
    // the settings file counts.
    auto deadline = start + std::chrono::seconds(60);
    alignas(inotify_event) char buf[4096];
    while (ms < 0 && Clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (::poll(&p, 1, int(std::max<long long>(left, 0))) != 1) break;
      auto seen = Clock::now();
      ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len && std::string_view(ev->name) == "settings.json")
          ms = std::chrono::duration<double, std::milli>(seen - start).count();
        at += ssize_t(sizeof(inotify_event) + ev->len);
      }
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // The web view's helpers end with the program; what is left of its group goes too.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(-pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ::close(watch);
  Run run{ms, painting(stderr_file)};
  std::error_code ec;
  fs::remove_all(home, ec);
  return run;
}

// Each painting seen, with the number of runs that painted so.
std::string paintings(const std::vector<std::string>& seen) {
  std::vector<std::pair<std::string, int>> counts;
  for (const std::string& p : seen) {
    auto it = std::ranges::find(counts, p, &std::pair<std::string, int>::first);
    if (it == counts.end())
      counts.emplace_back(p, 1);
    else
      ++it->second;
  }
  std::string out;
  for (const auto& [p, n] : counts) out += (out.empty() ? "" : "; ") + std::to_string(n) + " x " + p;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_startup APP BARE_WINDOW [PAIRS]\n");
    return 2;
  }
  fs::path app = fs::absolute(argv[1]), bare = fs::absolute(argv[2]);
  int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  std::string load_before = load();
  std::vector<double> a, b, ratio;
  std::vector<std::string> painted_a, painted_b;
  for (int i = 0; i < pairs; ++i) {
    Run x, y;
    bench::in_turn(i, [&] { x = first_message(app); }, [&] { y = first_message(bare); });
    if (x.ms < 0 || y.ms < 0) {
      std::fprintf(stderr, "bench_startup: no first message within a minute (%s)\n",
                   x.ms < 0 ? "app" : "bare window");
      return 1;
    }
    a.push_back(x.ms);
    b.push_back(y.ms);
    ratio.push_back(x.ms / y.ms);
    painted_a.push_back(std::move(x.painting));
    painted_b.push_back(std::move(y.painting));
  }
  std::printf(
      "start-up to the page's first message, medians of %d pairs: app %.0f ms, bare window %.0f ms; "
      "ratio %.2fx (median of the pairs)\n",
      pairs, median(a), median(b), median(ratio));
  std::printf("painting: app %s\n", paintings(painted_a).c_str());
  std::printf("painting: bare window %s\n", paintings(painted_b).c_str());
  std::printf("load average (1, 5, 15 min): %s before, %s after\n", load_before.c_str(), load().c_str());
  return 0;
}
