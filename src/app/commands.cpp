// The command table: every command the page may call, in registration order.
#include "app/dispatch.h"
#include "endpoints/endpoints.h"

namespace app {

namespace {

Result<Record> scan_endpoints(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto found = endpoints::scan(*path);
  if (!found) return std::unexpected(found.error());
  Record list = Record::array();
  for (const endpoints::Endpoint& e : *found) list.push_back(endpoints::to_json(e));
  return list;
}

Result<Record> apply_endpoints(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto changes = c.args.get<std::vector<endpoints::Change>>("changes");
  if (!changes) return std::unexpected(changes.error());
  auto summary = endpoints::apply(*path, *changes);
  if (!summary) return std::unexpected(summary.error());
  return Record(*summary);
}

Result<Record> quit_app(const Context& c) {
  c.app->exit(0);
  return Record(nullptr);
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"scan_endpoints", false, scan_endpoints},
      {"apply_endpoints", false, apply_endpoints},
      {"quit_app", true, quit_app},
  };
  return table;
}

}  // namespace app
