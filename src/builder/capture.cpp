// A working child whose output the job reads itself.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "builder/job.h"
#include "builder/watch.h"

namespace builder {

namespace {

// What a pipe reader keeps of its pipe. Once the wait has given up on the
// pipe, what was kept is let go and nothing more is kept, though the reader
// may go on reading (and dropping) for as long as a process outside the
// group holds the pipe.
struct Sink {
  explicit Sink(std::size_t most) : kept(most) {}
  std::mutex lock;
  util::Kept kept;  // guarded by lock
  bool given_up = false;

  void give_up() {
    std::lock_guard l(lock);
    given_up = true;
    kept = util::Kept(kept.most);
  }
};

PipeReader collect_into(std::shared_ptr<Sink> sink) {
  return [sink = std::move(sink)](util::Fd pipe) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(pipe.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard l(sink->lock);
      if (!sink->given_up) sink->kept.add(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  };
}

}  // namespace

Result<util::Output> Job::capture(util::Command command, std::size_t most,
                                  std::chrono::seconds deadline) const {
  command.dir = dir;
  command.out = util::Stdio::pipe;
  command.err = util::Stdio::pipe;
  command.own_group = true;
  auto child = util::spawn(command);
  if (!child) return fail("启动命令失败: {}", child.error());
  child->in.close();
  auto until = ChildWatch::Clock::now() + deadline;
  auto out = std::make_shared<Sink>(most), err = std::make_shared<Sink>(most);
  auto end = see_through(*state, *child, collect_into(out), collect_into(err), until);
  if (end && end->pipes_ended && !end->overran)
    return util::output_of(std::move(out->kept), std::move(err->kept), end->ok);
  out->give_up();
  err->give_up();
  if (end && end->overran) return std::unexpected(util::overran(command.program, deadline));
  return util::Output{};
}

}  // namespace builder
