// The command table: every command the page may call, in registration order.
#include "app/dispatch.h"
#include "builder/job.h"

namespace app {

namespace {

Result<Record> quit_app(const Context& c) {
  c.app->exit(0);
  return Record(nullptr);
}

Result<Record> cancel_build(const Context& c) {
  builder::cancel(*c.state);
  return Record(nullptr);
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"quit_app", true, quit_app},
      {"cancel_build", true, cancel_build},
  };
  return table;
}

}  // namespace app
