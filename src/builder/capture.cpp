// A working child whose output the job reads itself.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "builder/job.h"
#include "builder/watch.h"
#include "util/text.h"

namespace builder {

namespace {

// What a pipe reader kept of its pipe: at most `most` bytes; past them the
// pipe is still read to its end, so that the child never blocks on it.
struct Kept {
  explicit Kept(std::size_t most) : most(most) {}
  std::size_t most;
  std::string bytes;
  bool cut = false;
};

PipeReader collect_into(std::shared_ptr<Kept> sink) {
  return [sink = std::move(sink)](util::Fd pipe) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(pipe.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::size_t room = sink->most - sink->bytes.size(), got = static_cast<std::size_t>(n);
      sink->bytes.append(buf, std::min(room, got));
      sink->cut = sink->cut || got > room;
    }
  };
}

}  // namespace

Result<util::Output> Job::capture(util::Command command, std::size_t most) const {
  command.dir = dir;
  command.out = util::Stdio::pipe;
  command.err = util::Stdio::pipe;
  command.own_group = true;
  auto child = util::spawn(command);
  if (!child) return fail("启动命令失败: {}", child.error());
  child->in.close();
  auto out = std::make_shared<Kept>(most), err = std::make_shared<Kept>(most);
  auto end = see_through(*state, *child, collect_into(out), collect_into(err));
  util::Output o;
  // A reader that was given up on may still be writing into its buffer.
  if (end && end->pipes_ended) {
    o.stdout_bytes = std::move(out->bytes);
    o.ok = end->ok && !out->cut && !err->cut;
    o.stdout = util::lossy_utf8(o.stdout_bytes);
    o.stderr = util::lossy_utf8(err->bytes);
    if (out->cut || err->cut) o.stderr += util::fmt("\n输出超过 {} 字节，其余部分未读取", most);
  }
  return o;
}

}  // namespace builder
