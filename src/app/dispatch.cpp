#include "app/dispatch.h"

#include "app/task_pool.h"

namespace app {

namespace {

void run(const Command& command, const Call& call) {
  Context context{Args(call.args, call.name), call.app, call.state};
  Result<Record> r = command.body(context);
  if (r) call.resolve(util::json::dump(*r));
  else call.resolve(std::unexpected(r.error()));
}

}  // namespace

bool dispatch_command(Call call) {
  for (const Command& command : commands()) {
    if (command.name != call.name) continue;
    if (command.at_once) {
      run(command, call);
    } else {
      task_pool::spawn([&command, call = std::move(call)] { run(command, call); });
    }
    return true;
  }
  call.resolve(fail("Command {} not found", call.name));
  return false;
}

}  // namespace app
