// A working child whose output the job reads itself.
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "builder/job.h"
#include "builder/watch.h"
#include "util/text.h"

namespace builder {

namespace {

// A pipe reader that keeps every byte of the pipe in `sink`.
PipeReader collect_into(std::shared_ptr<std::string> sink) {
  return [sink = std::move(sink)](util::Fd pipe) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(pipe.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sink->append(buf, static_cast<std::size_t>(n));
    }
  };
}

}  // namespace

Result<util::Output> Job::capture(util::Command command) const {
  command.dir = dir;
  command.out = util::Stdio::pipe;
  command.err = util::Stdio::pipe;
  command.own_group = true;
  auto child = util::spawn(command);
  if (!child) return fail("启动命令失败: {}", child.error());
  child->in.close();
  auto out = std::make_shared<std::string>(), err = std::make_shared<std::string>();
  auto end = see_through(*state, *child, collect_into(out), collect_into(err));
  util::Output o;
  // A reader that was given up on may still be writing into its buffer.
  if (end && end->pipes_ended) {
    o.stdout_bytes = std::move(*out);
    o.ok = end->ok;
    o.stdout = util::lossy_utf8(o.stdout_bytes);
    o.stderr = util::lossy_utf8(*err);
  }
  return o;
}

}  // namespace builder
