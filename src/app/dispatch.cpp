#include "app/dispatch.h"

#include "app/task_pool.h"
#include "util/exception.h"

namespace app {

namespace {

// Runs the command's body and answers the call with its result. An exception
// (memory that ran out, any other) fails the call with its text instead of
// ending the process.
void run(const Command& command, const Call& call) {
  Result<std::string> answer;
  try {
    Context context{Args(call.args, call.name), call.app, call.state};
    Result<Record> r = command.body(context);
    if (r)
      answer = util::json::dump(*r);
    else
      answer = std::unexpected(std::move(r.error()));
  } catch (...) {
    answer = std::unexpected(util::internal_error());
  }
  call.resolve(std::move(answer));
}

}  // namespace

bool dispatch_command(Call call) { return dispatch_command(std::move(call), commands()); }

bool dispatch_command(Call call, const std::vector<Command>& table) {
  for (const Command& command : table) {
    if (command.name != call.name) continue;
    if (command.at_once) {
      run(command, call);
      return true;
    }
    auto resolve = call.resolve;
    try {
      task_pool::spawn([&command, call = std::move(call)] { run(command, call); });
    } catch (...) {  // no thread for the task
      resolve(std::unexpected(util::internal_error()));
    }
    return true;
  }
  call.resolve(fail("Command {} not found", call.name));
  return false;
}

}  // namespace app
