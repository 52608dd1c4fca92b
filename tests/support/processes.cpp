/*
 * Reads the Linux /proc tree to tell which processes belong to a process group and whether they
 * still run. Every query goes through read_stat, which reads /proc/PID/stat whole, takes the state
 * letter and the group from the text after the name's last ")", and gives nothing when the file
 * cannot be opened or read. Zombie ("Z") and dead ("X") entries count as gone. live_members scans
 * each numeric /proc entry, group_gone polls it every 10 ms until the group is empty or time runs
 * out, and group_of asks about one process.
 */
#include "support/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace test {

namespace {

struct Stat {
  char state = 0;
  pid_t pgrp = 0;
};

// /proc/PID/stat, or nothing when the process is gone (or going: its stat
// then reads short or fails with ESRCH).
std::optional<Stat> read_stat(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried rather than taken as the process being gone.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // "pid (name) state ppid pgrp ..."; the name may hold blanks and ")".
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  Stat s;
  int ppid = 0, pgrp = 0;
  // After the name come state, ppid and pgrp; ppid is read only to reach pgrp. For example " S 1
  // 42" gives state 'S' and group 42.
  if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &s.state, &ppid, &pgrp) != 3) return std::nullopt;
  s.pgrp = pgrp;
  return s;
}

}  // namespace

std::vector<pid_t> live_members(pid_t pgid) {
  std::vector<pid_t> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return out;
  while (dirent* e = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only entries that are wholly a positive decimal number are processes; "self" or "12ab" are
    // skipped.
    if (pid <= 0 || *end != '\0') continue;
    auto s = read_stat(static_cast<pid_t>(pid));
    if (s && s->pgrp == pgid && s->state != 'Z' && s->state != 'X') out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

bool group_gone(pid_t pgid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!live_members(pgid).empty()) {
    // The deadline is checked after a scan, so the group is scanned at least once even with a zero
    // timeout.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<pid_t> group_of(pid_t pid) {
  auto s = read_stat(pid);
  if (!s || s->state == 'Z' || s->state == 'X') return std::nullopt;
  return s->pgrp;
}

}  // namespace test
