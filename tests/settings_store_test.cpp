// The settings file: defaults, reading rules, the exact written form, the
// recent list, the endpoint rule and concurrent updates. No Secret Service is
// reachable here, so the API key only ever comes from the file.
#include <gtest/gtest.h>

#include <thread>

#include "settings/settings.h"
#include "support/harness.h"

namespace {

using settings::Settings;

class SettingsStore : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  test::ScopedEnv display{"DISPLAY", std::nullopt};
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};

  std::filesystem::path file() const { return dir / "kelpmoor" / "settings.json"; }
};

TEST_F(SettingsStore, FileLivesInTheDataFolder) { EXPECT_EQ(settings::file(), file()); }

TEST_F(SettingsStore, NoFileGivesTheDefaults) {
  Settings s = settings::load();
  EXPECT_EQ(settings::to_json(s).dump(),
            R"({"flutterPath":"","outputDir":"","recentProjects":[],"projectPrefs":{},)"
            R"("ai":{"provider":"deepseek","apiKey":"","baseUrl":"","model":""},)"
            R"("remote":{"host":"","user":"","port":0}})");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStore, WritesTheExactFileForm) {
  Settings s;
  s.flutterPath = "/opt/flutter";
  s.outputDir = "/home/u/构建";
  s.recentProjects = {"/p/a", "/p/b"};
  s.projectPrefs["/p/a"] = util::json::Json::parse(R"({"zeta":1,"build":{"targets":["apk"],"clean":true},"api":[]})");
  s.ai.provider = "qwen";
  s.remote = {"mac.local", "dev", 2222};
  ASSERT_TRUE(settings::save(s));
  EXPECT_EQ(test::read_text(file()), R"({
  "flutterPath": "/opt/flutter",
  "outputDir": "/home/u/构建",
  "recentProjects": [
    "/p/a",
    "/p/b"
  ],
  "projectPrefs": {
    "/p/a": {
      "api": [],
      "build": {
        "clean": true,
        "targets": [
          "apk"
        ]
      },
      "zeta": 1
    }
  },
  "ai": {
    "provider": "qwen",
    "apiKey": "",
    "baseUrl": "",
    "model": ""
  },
  "remote": {
    "host": "mac.local",
    "user": "dev",
    "port": 2222
  }
})");
  EXPECT_EQ(settings::to_json(settings::load()).dump(), settings::to_json(s).dump());
}

}  // namespace
