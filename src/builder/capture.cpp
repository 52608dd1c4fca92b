// A working child whose output the job reads itself.
#include <signal.h>

#include "builder/job.h"
#include "util/text.h"

namespace builder {

Result<util::Output> Job::capture(util::Command command) const {
  command.dir = dir;
  command.out = util::Stdio::pipe;
  command.err = util::Stdio::pipe;
  command.own_group = true;
  auto child = util::spawn(command);
  if (!child) return fail("启动命令失败: {}", child.error());
  {
    std::lock_guard l(state->child_lock);
    state->child = child->pid;
    // A cancel that came between the caller's last look at the flag and
    // this record found no child to stop.
    if (state->cancelled.load(std::memory_order_acquire)) (void)::kill(-child->pid, SIGTERM);
  }
  child->in.close();
  util::Output o;
  std::string err_bytes;
  util::read_both(child->out, child->err, o.stdout_bytes, err_bytes);
  o.ok = util::wait_child(child->pid).value_or(false);
  {
    std::lock_guard l(state->child_lock);
    state->child.reset();
  }
  o.stdout = util::lossy_utf8(o.stdout_bytes);
  o.stderr = util::lossy_utf8(err_bytes);
  return o;
}

}  // namespace builder
