// The end of the running job when the process ends before it.
#include <signal.h>

#include <thread>

#include "builder/job.h"

namespace builder {

bool end_for_exit(BuildState& state, std::chrono::milliseconds wait) {
  using namespace std::chrono_literals;
  if (state.busy.load()) {
    cancel(state);
    auto until = std::chrono::steady_clock::now() + wait;
    while (state.busy.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  bool ended = !state.busy.load();
  {
    std::lock_guard l(state.undo_lock);
    if (auto undo = std::exchange(state.undo, nullptr)) {
      try {
        undo();
      } catch (...) {  // the process ends either way
      }
    }
  }
  std::lock_guard l(state.child_lock);
  if (state.child) (void)::kill(-*state.child, SIGKILL);
  return ended;
}

}  // namespace builder
