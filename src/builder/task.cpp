/*
 * Reports one target's state as a "build:task" event carrying the milliseconds since `started`, or
 * 0 without one; a failed emit is ignored.
 */
#include <chrono>

#include "builder/events.h"
#include "builder/job.h"

namespace builder {

void Job::task(std::string_view target, std::string_view status,
               std::optional<std::chrono::steady_clock::time_point> started, std::string_view message) const {
  std::uint64_t ms = 0;
  if (started)
    ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *started)
            .count());
  TaskEvent e{std::string(target), std::string(status), ms, std::string(message)};
  (void)app->emit("build:task", util::json::dump(e.record()));
}

}  // namespace builder
