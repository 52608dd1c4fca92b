// The pixel work of one icon run, shared by its platform steps and spread
// over the processor's cores: each distinct side is resampled once, and the
// bytes of each distinct file are made once, on a pool of threads that takes
// the costliest job first.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "icons/image.h"
#include "util/result.h"

namespace icons {

class Work {
 public:
  explicit Work(const Image& source);
  // Drops the jobs not yet started and waits for those that are.
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  // The source resampled to side × side; made by the first caller, the
  // others wait for it.
  const Image& sized(std::uint32_t side);

  // The bytes that `make` answers, made on the pool; `cost` orders the queue
  // (larger first). A key asked for again answers the first job's bytes.
  using Bytes = std::shared_future<Result<std::string>>;
  Bytes bytes(const std::string& key, std::uint64_t cost, std::function<Result<std::string>()> make);

 private:
  struct Sized {
    std::once_flag once;
    Image image;
  };
  struct Job {
    std::uint64_t cost, order;
    std::shared_ptr<std::packaged_task<Result<std::string>()>> task;
    bool operator<(const Job& o) const { return cost != o.cost ? cost < o.cost : order > o.order; }
  };
  void serve();

  const Image& source_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::uint32_t, std::unique_ptr<Sized>> sized_;
  std::map<std::string, Bytes> bytes_;
  std::priority_queue<Job> queue_;
  std::uint64_t order_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace icons
