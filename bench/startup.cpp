// Start-up to the page's first message: the app given against the bare GTK 4
// + WebKitGTK 6.0 window (bench_bare_window), started in pairs whose order
// alternates, each with a fresh home folder. The app's page, once mounted,
// asks for the settings, and the settings file is opened; the bare window's
// page posts one message on load, whose handler opens the same file. The
// time is from the start of the program to that opening, seen through
// inotify. Prints the medians and the median of the pairs' ratios.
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds from the start of `program` to the first opening of its
// settings file; negative when that did not happen within a minute.
double first_message_ms(const fs::path& program) {
  char tmpl[] = "/tmp/bench-startup-XXXXXX";
  if (!::mkdtemp(tmpl)) return -1;
  fs::path home = tmpl;
  fs::path data = home / ".local/share";
  fs::create_directories(data / "kelpmoor");
  std::ofstream(data / "kelpmoor/settings.json") << "{}";

  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, (data / "kelpmoor").c_str(), IN_OPEN) < 0) return -1;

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
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
  std::error_code ec;
  fs::remove_all(home, ec);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_startup APP BARE_WINDOW [PAIRS]\n");
    return 2;
  }
  fs::path app = fs::absolute(argv[1]), bare = fs::absolute(argv[2]);
  int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  std::vector<double> a, b, ratio;
  for (int i = 0; i < pairs; ++i) {
    double x, y;
    if (i % 2) {
      y = first_message_ms(bare);
      x = first_message_ms(app);
    } else {
      x = first_message_ms(app);
      y = first_message_ms(bare);
    }
    if (x < 0 || y < 0) {
      std::fprintf(stderr, "bench_startup: no first message within a minute (%s)\n",
                   x < 0 ? "app" : "bare window");
      return 1;
    }
    a.push_back(x);
    b.push_back(y);
    ratio.push_back(x / y);
  }
  std::printf(
      "start-up to the page's first message, medians of %d pairs: app %.0f ms, bare window %.0f ms; "
      "ratio %.2fx (median of the pairs)\n",
      pairs, median(a), median(b), median(ratio));
  return 0;
}
