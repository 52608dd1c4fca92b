// The waiting for one working child of a job, from its start to its end: the
// leader's exit, the ends of its two output pipes and a cancel that comes in
// between. A cancel always ends the wait: SIGTERM first (sent by the cancel),
// SIGKILL to the whole group once `kTermGrace` has passed, and after that no
// more than `kPipeGrace` of waiting for output pipes that processes outside
// the group still hold open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "builder/state.h"
#include "util/process.h"

namespace builder {

inline constexpr std::chrono::milliseconds kTermGrace{2000};
inline constexpr std::chrono::milliseconds kPipeGrace{1000};

// What the job thread waits on; the waiter thread, the pipe readers and a
// cancel tell it what happened.
class ChildWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // A cancel came: the job thread looks at the cancelled flag again.
  void wake();
  void exited(Result<bool> status);
  void pipe_started();
  void pipe_ended();

  std::mutex lock;
  std::condition_variable changed;
  std::optional<Result<bool>> exit;  // the leader's end: exited normally with 0, or the wait's failure
  Clock::time_point exited_at;
  int open_pipes = 0;
};

// Reads one output pipe of the child to its end.
using PipeReader = std::function<void(util::Fd)>;

struct ChildEnd {
  bool ok = false;           // the leader exited normally with status 0
  bool pipes_ended = false;  // both readers reached the end of their pipes
  bool overran = false;      // the deadline passed first
};

// Sees a started child through to its end for the job whose state is
// `state`: records it for a cancel (sending SIGTERM at once when the job is
// cancelled already), reads its output pipes with `out` and `err` on threads
// of their own, and waits for the leader and the pipes, bounded after a cancel
// as above. When `deadline` passes before the child has ended and its pipes
// have reached their end, the group gets SIGKILL at once, and the pipes are
// waited for no more than after a cancel. Readers still blocked when the wait
// gives up are left to finish on their own. The leader is reaped, and the
// record cleared, before this returns. The failure is the system's text for a
// wait that failed.
Result<ChildEnd> see_through(BuildState& state, util::Child& child, PipeReader out, PipeReader err,
                             std::optional<ChildWatch::Clock::time_point> deadline = std::nullopt);

}  // namespace builder
