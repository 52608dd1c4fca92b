#include "builder/watch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "util/files.h"

namespace builder {

void ChildWatch::wake() {
  { std::lock_guard l(lock); }  // the job thread is either waiting or yet to look at the flag
  changed.notify_all();
}

void ChildWatch::exited(Result<bool> status) {
  {
    std::lock_guard l(lock);
    exit = std::move(status);
    exited_at = Clock::now();
  }
  changed.notify_all();
}

void ChildWatch::pipe_started() {
  std::lock_guard l(lock);
  ++open_pipes;
}

void ChildWatch::pipe_ended() {
  {
    std::lock_guard l(lock);
    --open_pipes;
  }
  changed.notify_all();
}

namespace {

using Clock = ChildWatch::Clock;

// Waits for the leader to end and leaves it unreaped: until it is reaped, its
// process id, which is the group's id too, cannot pass to another process,
// so a signal to the group never reaches a stranger.
Result<bool> wait_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return std::unexpected(util::errno_text(errno));
  return info.si_code == CLD_EXITED && info.si_status == 0;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads a pipe to its end, keeping nothing.
void drain(int fd) {
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
    if (n < 0 && errno != EINTR) return;
}

// A reader thread that tells the watch when its pipe has ended. When no
// thread can be made the pipe is closed instead, so the child never blocks
// on a pipe nobody reads.
std::thread start_reader(const std::shared_ptr<ChildWatch>& watch, util::Fd fd, PipeReader reader) {
  watch->pipe_started();
  try {
    return std::thread([watch, fd = std::move(fd), reader = std::move(reader)]() mutable {
      // A second hold of the pipe for when the reader gives up (memory ran
      // out): the rest is then read and dropped, so that the child never
      // blocks on it.
      util::Fd spare(::dup(fd.get()));
      try {
        reader(std::move(fd));
      } catch (...) {
        if (spare) drain(spare.get());
      }
      spare.close();
      watch->pipe_ended();
    });
  } catch (const std::system_error&) {
    watch->pipe_ended();
    return {};
  }
}

// Waits, holding the watch's lock, until the leader has exited and both
// pipes have ended, or the wait failed; after a cancel, sends SIGKILL to the
// group when the grace is over, at the deadline at once, and gives up on the
// pipes after their grace. True when the deadline passed first.
bool wait_for_end(BuildState& state, pid_t pid, ChildWatch& w, std::optional<Clock::time_point> deadline) {
  std::unique_lock l(w.lock);
  std::optional<Clock::time_point> cancelled_at, killed_at;
  bool overran = false;
  for (;;) {
    auto now = Clock::now();
    if (!cancelled_at && state.cancelled.load(std::memory_order_acquire)) cancelled_at = now;
    bool ended = w.exit && (!*w.exit || w.open_pipes == 0);
    if (!ended && !killed_at && deadline && now >= *deadline) overran = true;
    if (!killed_at && (overran || (cancelled_at && now >= *cancelled_at + kTermGrace))) {
      (void)::kill(-pid, SIGKILL);
      killed_at = now;
    }
    std::optional<Clock::time_point> next;
    if (cancelled_at && !killed_at) next = *cancelled_at + kTermGrace;
    if (deadline && !killed_at && (!next || *deadline < *next)) next = *deadline;
    if (w.exit) {
      if (ended) return overran;
      if (killed_at) {
        auto give_up = std::max(*killed_at, w.exited_at) + kPipeGrace;
        if (now >= give_up) return overran;
        next = give_up;
      }
    }
    if (next)
      w.changed.wait_until(l, *next);
    else
      w.changed.wait(l);
  }
}

}  // namespace

Result<ChildEnd> see_through(BuildState& state, util::Child& child, PipeReader out, PipeReader err,
                             std::optional<Clock::time_point> deadline) {
  const pid_t pid = child.pid;
  auto watch = std::make_shared<ChildWatch>();
  {
    std::lock_guard l(state.child_lock);
    state.child = pid;
    state.watch = watch;
    // A cancel that came between the caller's last look at the flag and
    // this record found no child to stop.
    if (state.cancelled.load(std::memory_order_acquire)) (void)::kill(-pid, SIGTERM);
  }
  std::vector<std::thread> readers;
  readers.push_back(start_reader(watch, std::move(child.out), std::move(out)));
  readers.push_back(start_reader(watch, std::move(child.err), std::move(err)));
  std::thread waiter;
  try {
    waiter = std::thread([pid, watch] { watch->exited(wait_unreaped(pid)); });
  } catch (const std::system_error&) {
    watch->exited(wait_unreaped(pid));  // waited for here, beyond the reach of a cancel's bound
  }

  bool overran = wait_for_end(state, pid, *watch, deadline);
  Result<bool> status = false;
  bool pipes_ended = false;
  {
    std::lock_guard l(watch->lock);
    status = *watch->exit;
    pipes_ended = watch->open_pipes == 0;
  }
  {
    std::lock_guard l(state.child_lock);
    state.child.reset();
    state.watch.reset();
  }
  if (status) reap(pid);
  if (waiter.joinable()) waiter.join();  // it has told its news and ends
  for (auto& t : readers) {
    if (!t.joinable()) continue;
    if (pipes_ended)
      t.join();
    else
      t.detach();  // it ends when the last holder of its pipe closes it
  }
  if (!status) return std::unexpected(status.error());
  return ChildEnd{*status, pipes_ended, overran};
}

}  // namespace builder
