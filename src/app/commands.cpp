// The command table: every command the page may call, in registration order.
#include "app/dispatch.h"
#include "project/read.h"
#include "project/save.h"

namespace app {

namespace {

Result<Record> load_project(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto info = project::load(*path);
  if (!info) return std::unexpected(info.error());
  return project::record(*info);
}

Result<Record> save_project_config(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto update = c.args.get<project::ConfigUpdate>("update");
  if (!update) return std::unexpected(update.error());
  auto lines = project::save(*path, *update);
  if (!lines) return std::unexpected(lines.error());
  return Record(*lines);
}

Result<Record> quit_app(const Context& c) {
  c.app->exit(0);
  return Record(nullptr);
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"load_project", false, load_project},
      {"save_project_config", false, save_project_config},
      {"quit_app", true, quit_app},
  };
  return table;
}

}  // namespace app
