// The one shared job state of the process: the running working child's
// process id (also its process-group id) under a lock, the cancelled and
// busy flags, and what the running job must put back before the process ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace builder {

class ChildWatch;

struct BuildState {
  std::mutex child_lock;
  std::optional<pid_t> child;         // guarded by child_lock
  std::shared_ptr<ChildWatch> watch;  // the waiting for `child`; guarded by child_lock
  std::atomic<bool> cancelled{false};
  std::atomic<bool> busy{false};

  // A change to the user's files that the running job undoes at its end (a
  // build's API addresses switched for its length). When the process must
  // end before the job does, the exit runs it instead. Whoever changes the
  // files or runs the undo holds `undo_lock` throughout, so the process never
  // ends halfway through either.
  std::mutex undo_lock;
  std::function<void()> undo;  // guarded by undo_lock
};

}  // namespace builder
