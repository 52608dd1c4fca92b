/*
 * Runs the load_project and save_project_config commands through the test bridge, with settings
 * kept under a temporary XDG data folder. Each test copies a fixture project into that folder and
 * calls a command with JSON text as its args. It then checks the exact reply text or error string.
 * It also checks side effects: the recent-projects list after loading, and pubspec.yaml left
 * unchanged when a save fails.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;

// The commands through the real dispatcher, with the settings in a private
// data folder and no credential store.
class ProjectCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Members are initialized in declaration order, so these environment members are set up before
  // bridge is constructed.
  test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  test::ScopedEnv display{"DISPLAY", std::nullopt};
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  test::Bridge bridge;

  // bridge.call takes the arguments as JSON text, so a Json value is dumped to a string first.
  static std::string args(const Json& j) { return j.dump(); }
  // Reads the list back through settings::load, so the checks see what was persisted.
  std::vector<std::string> recent() { return settings::load().recentProjects; }
};

TEST_F(ProjectCommands, LoadProjectAnswersTheRecordAndRemembersTheFolder) {
  fs::path project = dir / "bare_app";
  fs::copy(test::fixtures() / "bare_app", project, fs::copy_options::recursive);
  // Seeding an older entry shows that the loaded folder goes to the front: {project,
  // "/older/project"}.
  settings::add_recent("/older/project");
  auto r = bridge.call("load_project", args({{"path", project.string()}}));
  ASSERT_TRUE(r) << r.error();
  // The reply is compared as exact text, so key order and a null for each absent platform are part
  // of what is checked. The path is JSON-escaped through Json(...).dump().
  EXPECT_EQ(*r, R"({"path":)" + Json(project.string()).dump() +
                    R"(,"pubName":"bare_app","description":"A package without platform folders.",)"
                    R"("versionName":"1.0.0","buildNumber":"1","appName":"bare_app","platforms":[],)"
                    R"("android":null,"ios":null,"macos":null,"windows":null,"icon":null})");
  EXPECT_EQ(recent(), (std::vector<std::string>{project.string(), "/older/project"}));
}

TEST_F(ProjectCommands, LoadProjectFailuresLeaveTheRecentList) {
  test::write_text(dir / "file.txt", "not a folder");
  fs::create_directories(dir / "empty");
  settings::add_recent("/older/project");
  // A plain file and an empty folder both get this same not-a-project message.
  const std::string not_project = "所选目录不是 Flutter 项目（未找到 pubspec.yaml）";
  struct Case {
    std::string args, message;
  } cases[] = {
      {args({{"path", (dir / "file.txt").string()}}), not_project},
      {args({{"path", (dir / "empty").string()}}), not_project},
      {R"({"path":5})",
       "invalid args `path` for command `load_project`: invalid type: integer `5`, expected a string"},
      {R"({})",
       "invalid args `path` for command `load_project`: command load_project missing required key path"},
  };
  for (const auto& c : cases) {
    auto r = bridge.call("load_project", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.message);
  }
  // None of the failed loads adds to or removes from the recent list.
  EXPECT_EQ(recent(), std::vector<std::string>{"/older/project"});
}

TEST_F(ProjectCommands, SaveProjectConfig) {
  fs::path project = dir / "kotlin_app";
  fs::copy(test::fixtures() / "kotlin_app", project, fs::copy_options::recursive);
  const std::string before = test::read_text(project / "pubspec.yaml");
  auto r = bridge.call(
      "save_project_config",
      args({{"path", project.string()}, {"update", {{"versionName", "2.0.0"}, {"iosTeamId", "bad"}}}}));
  // The invalid iosTeamId fails the whole update. The valid versionName is not written either,
  // which is shown by pubspec.yaml still matching its earlier bytes.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Team ID 应为 10 位大写字母或数字");
  EXPECT_EQ(test::read_text(project / "pubspec.yaml"), before);

  r = bridge.call("save_project_config",
                  args({{"path", project.string()}, {"update", {{"versionName", 2}}}}));
  ASSERT_FALSE(r);
  // A wrong value type inside update is reported under the key update, with the command named.
  EXPECT_EQ(r.error(),
            "invalid args `update` for command `save_project_config`: invalid type: integer `2`, expected a "
            "string");

  // The array form, in field order.
  r = bridge.call("save_project_config", args({{"path", project.string()}, {"update", {"", "2.0.0", "3"}}}));
  ASSERT_TRUE(r) << r.error();
  // The reply is a JSON array of change descriptions, here a single line naming pubspec.yaml.
  EXPECT_EQ(*r, R"(["版本号 → pubspec.yaml"])");

  r = bridge.call("save_project_config",
                  args({{"path", (dir / "missing").string()}, {"update", Json::object()}}));
  ASSERT_FALSE(r);
  // A missing folder fails with the not-a-project message even when the update is empty.
  EXPECT_EQ(r.error(), "所选目录不是 Flutter 项目（未找到 pubspec.yaml）");
}

}  // namespace
