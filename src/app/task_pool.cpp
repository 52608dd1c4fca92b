#include "app/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace app::task_pool {

namespace {

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;

  void worker() {
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      ++idle;
      wake.wait(l, [&] { return !queue.empty(); });
      --idle;
      auto task = std::move(queue.front());
      queue.pop_front();
      l.unlock();
      try {
        task();
      } catch (...) {  // the task answers its own failures; the worker goes on
      }
      l.lock();
    }
  }
};

// Lives as long as the process; workers are detached and never joined.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) {
  Pool& p = pool();
  bool grow;
  {
    std::lock_guard<std::mutex> l(p.lock);
    p.queue.push_back(std::move(task));
    // Each queued task needs an idle worker of its own.
    grow = p.queue.size() > p.idle;
  }
  if (grow) std::thread([&p] { p.worker(); }).detach();
  p.wake.notify_one();
}

}  // namespace app::task_pool
