#include "support/build_fixture.h"

#include <cstdlib>

#include "util/regex.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace test {

using util::json::Json;

// Each ScopedEnv lives in an optional member, so it is set here and restored when the fixture is
// destroyed, after TearDown.
void BuildFixture::SetUp() {
  env_home.emplace("HOME", home.path().string());
  env_data.emplace("XDG_DATA_HOME", (home / "data").string());
  env_shell.emplace("SHELL", "/bin/bash");
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to "/usr/bin:/bin", so the tools folder always comes first either
  // way.
  env_path.emplace("PATH", tools_dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
  env_log.emplace("KMB_TOOL_LOG", (home / "tools.log").string());
  env_lang.emplace("LANG", "C.UTF-8");
  util::refresh_env();  // children get the merged search path with the stand-ins first
  project = make_project();
}

// Waits up to the default 60 seconds for the shared state's busy flag to clear. The flag is
// checked on entry and again only when an event is emitted or exit is called.
void BuildFixture::TearDown() {
  // No build may outlive its test.
  EXPECT_TRUE(b.app->wait_for([&](const auto&) { return !b.state->busy.load(); }));
}

fs::path BuildFixture::make_project(std::string_view pubspec) {
  // The counter keeps folder names unique within one fixture: the first call gives work/project1,
  // the next work/project2.
  fs::path p = work / ("project" + std::to_string(++projects_));
  fs::create_directories(p / "lib");
  // An empty pubspec leaves a folder that holds only lib.
  if (!pubspec.empty()) write_text(p / "pubspec.yaml", pubspec);
  return p;
}

Json BuildFixture::request(Json fields, const fs::path& p) {
  // An empty path stands for the fixture's first project.
  fields["projectPath"] = (p.empty() ? project : p).string();
  return fields;
}

Result<std::string> BuildFixture::start(const Json& req) {
  // The request is wrapped as {"request": …} and sent as JSON text; the result is the command's
  // answer text.
  return b.call("start_build", Json{{"request", req}}.dump());
}

Json BuildFixture::build(const Json& req) {
  // Events are cleared first, so wait_done cannot match the build:done of an earlier build.
  b.app->clear();
  auto r = start(req);
  // An accepted start answers with the JSON text "null".
  EXPECT_EQ(r, Result<std::string>("null"));
  return wait_done();
}

Json BuildFixture::wait_done() {
  bool done = b.app->wait_for([](const std::vector<Event>& ev) {
    for (const auto& e : ev)
      if (e.name == "build:done") return true;
    return false;
  });
  EXPECT_TRUE(done) << "no build:done";
  auto ev = b.app->events("build:done");
  // The last build:done is returned, or a null Json when none arrived before the time-out.
  return ev.empty() ? Json() : ev.back().json();
}

bool BuildFixture::wait_log(std::string_view line) {
  return b.app->wait_for([&](const std::vector<Event>& ev) {
    for (const auto& e : ev)
      if (e.name == "build:log" && e.json()["line"] == line) return true;
    return false;
  });
}

std::optional<pid_t> BuildFixture::wait_helper() {
  bool started = b.app->wait_for([](const std::vector<Event>& ev) {
    for (const auto& e : ev)
      if (e.name == "build:log" && e.json()["line"].get<std::string>().starts_with("stand-in: helper "))
        return true;
    return false;
  });
  // Both log lines must appear before the child id is read under the state's lock; a time-out on
  // either gives nullopt.
  if (!started || !wait_log("stand-in: waiting")) return std::nullopt;
  std::lock_guard l(b.state->child_lock);
  return b.state->child;
}

std::vector<std::string> BuildFixture::stream() {
  // Matches the seconds count at the end of a log line, so timings do not make streams differ
  // between runs.
  static const util::Regex took(R"(用时 \d+s$)");
  std::vector<std::string> out;
  for (const auto& e : b.app->events()) {
    Json j = e.json();
    if (e.name == "build:task")
      out.push_back(util::fmt("task {} {} {}", j["target"].get<std::string>(), j["status"].get<std::string>(),
                              j["message"].get<std::string>()));
    else if (e.name == "build:log")
      out.push_back(j["level"].get<std::string>() + " " +
                    took.replace(j["line"].get<std::string>(), "用时 Ns").value());
    else if (e.name == "build:done")
      out.push_back("done");
  }
  return out;
}

std::vector<Json> BuildFixture::tasks() {
  std::vector<Json> out;
  for (const auto& e : b.app->events("build:task")) out.push_back(e.json());
  return out;
}

std::vector<std::string> BuildFixture::log_lines(std::string_view level) {
  std::vector<std::string> out;
  for (const auto& e : b.app->events("build:log")) {
    Json j = e.json();
    // An empty level keeps every log line.
    if (level.empty() || j["level"] == level) out.push_back(j["line"]);
  }
  return out;
}

std::vector<std::string> BuildFixture::pack_calls() {
  std::vector<std::string> out;
  for (const auto& line : util::split(read_text(home / "tools.log"), '\n'))
    if (!line.empty() && !line.starts_with("flutter\t")) out.push_back(line);
  return out;
}

std::vector<std::string> BuildFixture::artifact_names(const Json& done) {
  std::vector<std::string> out;
  // Only the last path component of each artifact is kept.
  for (const auto& a : done["artifacts"]) out.push_back(fs::path(a["path"].get<std::string>()).filename());
  return out;
}

}  // namespace test
