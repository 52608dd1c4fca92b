// The task pool that runs commands. It grows as needed: a task never waits
// for another to finish; idle threads are reused.
#pragma once

#include <functional>

namespace app::task_pool {

void spawn(std::function<void()> task);

}  // namespace app::task_pool
