// The one shared job state of the process: the running working child's
// process id (also its process-group id) under a lock, and the cancelled and
// busy flags.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace builder {

struct BuildState {
  std::mutex child_lock;
  std::optional<pid_t> child;  // guarded by child_lock
  std::atomic<bool> cancelled{false};
  std::atomic<bool> busy{false};
};

}  // namespace builder
