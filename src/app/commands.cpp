// The command table: every command the page may call, in registration order.
#include <cstdio>

#include "ai/chat.h"
#include "ai/diagnose.h"
#include "ai/step.h"
#include "app/dispatch.h"
#include "app/env_info.h"
#include "builder/build.h"
#include "builder/job.h"
#include "endpoints/endpoints.h"
#include "icons/icons.h"
#include "project/read.h"
#include "project/save.h"
#include "remote/remote.h"
#include "settings/settings.h"
#include "setup/worker.h"
#include "signing/apply.h"
#include "signing/keystore.h"
#include "util/files.h"

namespace app {

namespace {

// The header promises env_info never fails, so this command cannot fail except by an exception,
// which the dispatcher turns into a failed call.
Result<Record> check_env(const Context&) { return env_info().record(); }

Result<Record> get_settings(const Context&) { return settings::to_json(settings::load()); }

// An argument that is missing, of the wrong type or holding a NUL fails through Args before
// settings::save is reached, so nothing is written.
Result<Record> save_settings(const Context& c) {
  auto value = c.args.get<settings::Settings>("value");
  if (!value) return std::unexpected(value.error());
  if (auto s = settings::save(*value); !s) return std::unexpected(s.error());
  return Record(nullptr);
}

// Both arguments are read before the update, so a bad `prefs` leaves the stored settings
// untouched.
Result<Record> save_project_prefs(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto prefs = c.args.get<settings::Prefs>("prefs");
  if (!prefs) return std::unexpected(prefs.error());
  // Keyed by project path: a second save for the same path replaces that project's earlier entry
  // instead of adding one.
  auto s =
      settings::update([&](settings::Settings& st) { st.projectPrefs[*path] = std::move(prefs->value); });
  if (!s) return std::unexpected(s.error());
  return Record(nullptr);
}

Result<Record> remove_recent(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  // std::erase drops every entry equal to the path; a path not in the list changes nothing and the
  // call still succeeds unless the update fails.
  auto s = settings::update([&](settings::Settings& st) { std::erase(st.recentProjects, *path); });
  if (!s) return std::unexpected(s.error());
  return Record(nullptr);
}

Result<Record> read_image(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto url = util::data_url(*path);
  if (!url) {
    // The page gets the one message; why goes to the log.
    std::fprintf(stderr, "kelpmoor: read_image: %s\n", url.error().c_str());
    return fail("无法读取图片");
  }
  return Record(std::move(*url));
}

// The page gets back whatever icons::generate reports, passed through as one record.
Result<Record> generate_icons(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto options = c.args.get<icons::IconOptions>("options");
  if (!options) return std::unexpected(options.error());
  auto lines = icons::generate(*path, *options);
  if (!lines) return std::unexpected(lines.error());
  return Record(*lines);
}

Result<Record> generate_keystore(const Context& c) {
  auto request = c.args.get<signing::KeystoreRequest>("request");
  if (!request) return std::unexpected(request.error());
  auto info = signing::generate(*request);
  if (!info) return std::unexpected(info.error());
  return signing::to_json(*info);
}

Result<Record> keystore_info(const Context& c) {
  auto store_file = c.args.get<std::string>("storeFile");
  if (!store_file) return std::unexpected(store_file.error());
  auto password = c.args.get<std::string>("password");
  if (!password) return std::unexpected(password.error());
  auto alias = c.args.get<std::string>("alias");
  if (!alias) return std::unexpected(alias.error());
  auto info = signing::info(*store_file, *password, *alias);
  if (!info) return std::unexpected(info.error());
  return signing::to_json(*info);
}

// signing::project_info reports two things: a failure, or an optional that is empty when no
// keystore is found for the project.
Result<Record> project_keystore_info(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto info = signing::project_info(*path);
  if (!info) return std::unexpected(info.error());
  // An empty optional is answered with JSON null rather than an error, so the page can tell "no
  // keystore" from "could not read".
  if (!*info) return Record(nullptr);
  return signing::to_json(**info);
}

// The five keys are read in array order and the first bad one fails the call; the indexes of
// `values` follow `keys`, so reordering either array changes which string signing::apply gets as
// path, store file, alias or passwords.
Result<Record> apply_signing(const Context& c) {
  std::string values[5];
  const char* keys[] = {"path", "storeFile", "alias", "storePassword", "keyPassword"};
  for (int i = 0; i < 5; ++i) {
    auto v = c.args.get<std::string>(keys[i]);
    if (!v) return std::unexpected(v.error());
    values[i] = std::move(*v);
  }
  auto lines = signing::apply(values[0], values[1], values[2], values[3], values[4]);
  if (!lines) return std::unexpected(lines.error());
  return Record(*lines);
}

Result<Record> load_project(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto info = project::load(*path);
  if (!info) return std::unexpected(info.error());
  // Runs only after a successful load, so a path that fails to load never enters the recent list.
  settings::add_recent(*path);
  return project::record(std::move(*info));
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

Result<Record> ai_test(const Context&) {
  auto text = ai::test_connection();
  if (!text) return std::unexpected(text.error());
  return Record(*text);
}

Result<Record> ai_diagnose(const Context& c) {
  auto request = c.args.get<ai::DiagnoseRequest>("request");
  if (!request) return std::unexpected(request.error());
  // The environment record is turned into a Json value by dumping and parsing it again; if the
  // parse fails, the diagnosis still runs, with JSON null as the environment.
  auto env = util::json::parse(util::json::dump(env_info().record()));
  auto diagnosis = ai::diagnose(*request, env ? *env : Json(nullptr));
  if (!diagnosis) return std::unexpected(diagnosis.error());
  return ai::to_json(*diagnosis);
}

Result<Record> ai_run_step(const Context& c) {
  auto command = c.args.get<std::string>("command");
  if (!command) return std::unexpected(command.error());
  auto cwd = c.args.get<std::string>("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  // The app handle and the shared job state are passed on with the command line and working
  // directory; the call answers null once run_step returns success.
  if (auto s = ai::run_step(c.app, c.state, *command, *cwd); !s) return std::unexpected(s.error());
  return Record(nullptr);
}

Result<Record> scan_endpoints(const Context& c) {
  auto path = c.args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto found = endpoints::scan(*path);
  if (!found) return std::unexpected(found.error());
  // Starts from an explicit array, so a scan that finds nothing answers [] rather than null.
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

Result<Record> remote_check(const Context& c) {
  auto mac = c.args.get<settings::RemoteMac>("remote");
  if (!mac) return std::unexpected(mac.error());
  // A remote that cannot be created fails the call before check is tried.
  auto r = remote::Remote::create(*mac);
  if (!r) return std::unexpected(r.error());
  auto info = r->check();
  if (!info) return std::unexpected(info.error());
  return remote::to_json(*info);
}

Result<Record> remote_public_key(const Context&) {
  auto key = remote::public_key();
  if (!key) return std::unexpected(key.error());
  return Record(*key);
}

Result<Record> remote_authorize(const Context& c) {
  auto mac = c.args.get<settings::RemoteMac>("remote");
  if (!mac) return std::unexpected(mac.error());
  if (auto s = remote::authorize(*mac); !s) return std::unexpected(s.error());
  return Record(nullptr);
}

// The request is moved into the builder together with the shared job state; the call answers null
// as soon as builder::start returns, not when the build ends.
Result<Record> start_build(const Context& c) {
  auto request = c.args.get<builder::BuildRequest>("request");
  if (!request) return std::unexpected(request.error());
  if (auto s = builder::start(c.app, c.state, std::move(*request)); !s) return std::unexpected(s.error());
  return Record(nullptr);
}

Result<Record> start_setup(const Context& c) {
  auto items = c.args.get<std::vector<std::string>>("items");
  if (!items) return std::unexpected(items.error());
  if (auto s = setup::start(c.app, c.state, std::move(*items)); !s) return std::unexpected(s.error());
  return Record(nullptr);
}

// Registered with at_once set, so it runs on the delivering thread rather than waiting for a
// task-pool worker.
Result<Record> quit_app(const Context& c) {
  c.app->exit(0);
  return Record(nullptr);
}

// Also at_once: the cancel acts on the shared state directly and the call is answered at once with
// null.
Result<Record> cancel_build(const Context& c) {
  builder::cancel(*c.state);
  return Record(nullptr);
}

}  // namespace

const std::vector<Command>& commands() {
  // Built once on first use and shared by every dispatch; the dispatcher takes the first entry
  // whose name matches, so a duplicate name further down would never run. The flag is the at_once
  // choice and is true only for the last two entries.
  static const std::vector<Command> table = {
      {"check_env", false, check_env},
      {"get_settings", false, get_settings},
      {"save_settings", false, save_settings},
      {"save_project_prefs", false, save_project_prefs},
      {"remove_recent", false, remove_recent},
      {"load_project", false, load_project},
      {"save_project_config", false, save_project_config},
      {"read_image", false, read_image},
      {"generate_icons", false, generate_icons},
      {"generate_keystore", false, generate_keystore},
      {"keystore_info", false, keystore_info},
      {"project_keystore_info", false, project_keystore_info},
      {"apply_signing", false, apply_signing},
      {"start_build", false, start_build},
      {"start_setup", false, start_setup},
      {"ai_test", false, ai_test},
      {"ai_diagnose", false, ai_diagnose},
      {"ai_run_step", false, ai_run_step},
      {"scan_endpoints", false, scan_endpoints},
      {"apply_endpoints", false, apply_endpoints},
      {"remote_check", false, remote_check},
      {"remote_public_key", false, remote_public_key},
      {"remote_authorize", false, remote_authorize},
      {"quit_app", true, quit_app},
      {"cancel_build", true, cancel_build},
  };
  return table;
}

}  // namespace app
