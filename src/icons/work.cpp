/*
 * Runs the pixel jobs of one icon run on a thread pool. bytes queues each distinct key once as a
 * packaged task and answers its shared future. The serve threads take the costliest job first, and
 * sized resamples each side once.
 */
#include "icons/work.h"

#include <algorithm>

namespace icons {

Work::Work(const Image& source) : source_(source) {
  // hardware_concurrency may answer 0; the clamp keeps at least one thread.
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { serve(); });
}

Work::~Work() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_ = {};
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

const Image& Work::sized(std::uint32_t side) {
  Sized* s;
  {
    std::lock_guard lock(mutex_);
    auto& slot = sized_[side];
    if (!slot) slot = std::make_unique<Sized>();
    s = slot.get();
  }
  // This runs outside the lock, so different sides resample at once. Map nodes never move, so `s`
  // stays valid.
  std::call_once(s->once, [&] { s->image = resample(source_, side); });
  return s->image;
}

Work::Bytes Work::bytes(const std::string& key, std::uint64_t cost,
                        std::function<Result<std::string>()> make) {
  std::lock_guard lock(mutex_);
  if (auto it = bytes_.find(key); it != bytes_.end()) return it->second;
  auto task = std::make_shared<std::packaged_task<Result<std::string>()>>(std::move(make));
  Bytes future = task->get_future().share();
  bytes_.emplace(key, future);
  queue_.push({cost, order_++, std::move(task)});
  ready_.notify_one();
  return future;
}

void Work::serve() {
  for (;;) {
    std::shared_ptr<std::packaged_task<Result<std::string>()>> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping is checked first, so a thread leaves without taking any job still queued.
      if (stopping_) return;
      task = queue_.top().task;
      queue_.pop();
    }
    (*task)();
  }
}

}  // namespace icons
