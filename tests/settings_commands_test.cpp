// The settings commands through the real dispatcher: argument errors that
// change nothing, the page's form of the settings, per-project preferences,
// the recent list and read_image. No Secret Service is reachable here.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/harness.h"
#include "support/secret_service.h"
#include "util/files.h"
#include "util/text.h"

namespace {

using util::json::Json;

// Runs the settings commands through the real dispatcher, with the data home inside a temporary
// folder so every test starts from no settings file at all. Each test either seeds the file by
// hand or lets a command write it, then checks the command's JSON answer and reads the file back.
// Rejected arguments must leave the file exactly as it was. Accepted saves rewrite the whole file
// in its own form, so unknown keys disappear. read_image answers a data URL or one fixed failure,
// and the reason goes only to the log.
class SettingsCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::NoSessionBus no_bus;
  std::filesystem::path file = dir / "kelpmoor" / "settings.json";
  test::Bridge b;

  // Parses the file afresh on every call, so each check sees what the last command wrote and not a
  // cached copy.
  Json file_json() { return Json::parse(test::read_text(file)); }
};

TEST_F(SettingsCommands, MalformedArgumentsAreRejectedAndChangeNothing) {
  struct Case {
    std::string command;
    std::string args;
    std::string message;
  };
  // Arrays nested `n` deep around a value.
  auto nested = [](std::size_t n, std::string_view inner = "1") {
    // For example nested(2) gives "[[1]]". Only the brackets count as levels here, the inner value
    // does not.
    return std::string(n, '[') + std::string(inner) + std::string(n, ']');
  };
  // The depth numbers work out as follows. Under save_project_prefs, {"build":...} around 16
  // arrays makes 17 levels, one over 16. Under save_settings, 17 bare arrays is also 17. The
  // 20000-deep case trips a separate limit of 64, which is checked before the per-project one.
  const Case cases[] = {
      {"save_settings", R"({})",
       "invalid args `value` for command `save_settings`: command save_settings missing required key value"},
      {"save_settings", R"({"value":{"remote":{"host":"m","port":70000}}})",
       "invalid args `value` for command `save_settings`: invalid value: integer `70000`, expected u16"},
      {"save_settings", R"({"value":{"remote":{"port":"22"}}})",
       "invalid args `value` for command `save_settings`: invalid type: string \"22\", expected u16"},
      {"save_settings", R"({"value":{"flutterPath":5}})",
       "invalid args `value` for command `save_settings`: invalid type: integer `5`, expected a string"},
      {"save_settings", R"({"value":{"outputDir":null}})",
       "invalid args `value` for command `save_settings`: invalid type: null, expected a string"},
      {"save_settings", R"({"value":"{}"})",
       "invalid args `value` for command `save_settings`: invalid type: string \"{}\", expected struct "
       "Settings"},
      {"save_project_prefs", R"({"path":"/p"})",
       "invalid args `prefs` for command `save_project_prefs`: command save_project_prefs missing required "
       "key prefs"},
      {"save_project_prefs", R"({"path":1,"prefs":{}})",
       "invalid args `path` for command `save_project_prefs`: invalid type: integer `1`, expected a string"},
      {"save_project_prefs", R"({"path":"/p","prefs":{"build":)" + nested(16) + "}}",
       "invalid args `prefs` for command `save_project_prefs`: nested deeper than 16 levels"},
      // 40 KB that the file's indentation would have made hundreds of megabytes.
      {"save_project_prefs", R"({"path":"/p","prefs":)" + nested(20000) + "}",
       "invalid args `prefs` for command `save_project_prefs`: nested deeper than 64 levels"},
      {"save_settings", R"({"value":{"projectPrefs":{"/p":)" + nested(17) + "}}}",
       "invalid args `value` for command `save_settings`: `projectPrefs` /p: nested deeper than 16 levels"},
      {"remove_recent", R"({"Path":"/a"})",
       "invalid args `path` for command `remove_recent`: command remove_recent missing required key path"},
      {"read_image", R"({"path":null})",
       "invalid args `path` for command `read_image`: invalid type: null, expected a string"},
  };
  // Holds a recent entry and a port, so any write, even a partial one, changes the text that each
  // case compares against.
  const std::string before = R"({"recentProjects":["/a"],"remote":{"port":22}})";
  test::write_text(file, before);
  for (const Case& c : cases) {
    // The args are cut to 80 characters because the 20000-deep case alone is about 40 KB.
    SCOPED_TRACE(c.command + " " + c.args.substr(0, 80));
    auto r = b.call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(test::read_text(file), before);
  }
}

TEST_F(SettingsCommands, GetSettingsAnswersTheDefaultsAtOnceWithoutASecretService) {
  // With a 10-second deadline and no session bus, the defaults must come back without waiting on a
  // secret store.
  auto r = b.call("get_settings", "{}", std::chrono::seconds(10));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"flutterPath":"","outputDir":"","recentProjects":[],"projectPrefs":{},)"
                R"("ai":{"provider":"deepseek","apiKey":"","baseUrl":"","model":""},)"
                R"("remote":{"host":"","user":"","port":0}})");
}

TEST_F(SettingsCommands, SaveSettingsReplacesTheWholeRecord) {
  // The seeded preferences for /a are absent from the page's record. They must be gone after the
  // save, which shows the save replaces the record rather than merging into it.
  test::write_text(file, R"({"flutterPath":"/f","recentProjects":["/a"],"projectPrefs":{"/a":1}})");
  const std::string page =
      R"({"flutterPath":"","outputDir":"/out","recentProjects":["/b"],"projectPrefs":{"/b":{"z":1,"a":[]}},)"
      R"("ai":{"provider":"custom","apiKey":"","baseUrl":"http://127.0.0.1:1/v1","model":"m"},)"
      R"("remote":{"host":"mac","user":"me","port":65535}})";
  ASSERT_EQ(b.call("save_settings", R"({"value":)" + page + "}"), "null");
  // The stored preference object comes back with its keys in order, "a" before "z". Everything
  // else returns exactly as sent.
  EXPECT_EQ(b.call("get_settings"), util::replace_all(page, R"({"z":1,"a":[]})", R"({"a":[],"z":1})"));
  EXPECT_FALSE(file_json()["projectPrefs"].contains("/a"));
}

TEST_F(SettingsCommands, SaveSettingsWithUnknownKeysKeepsOnlyKnownOnes) {
  // Unknown keys are accepted rather than rejected, both at the top level and inside remote. They
  // are simply not written.
  ASSERT_EQ(b.call("save_settings", R"({"value":{"outputDir":"/o","extra":true,"remote":{"port":0,"x":1}}})"),
            "null");
  Json f = file_json();
  EXPECT_EQ(f["outputDir"], "/o");
  EXPECT_FALSE(f.contains("extra"));
  EXPECT_FALSE(f["remote"].contains("x"));
}

TEST_F(SettingsCommands, SaveProjectPrefsNullThenObject) {
  // A null preference is stored as the key with a null value; it does not remove the entry.
  ASSERT_EQ(b.call("save_project_prefs", R"({"path":"/p","prefs":null})"), "null");
  ASSERT_TRUE(file_json()["projectPrefs"].contains("/p"));
  EXPECT_TRUE(file_json()["projectPrefs"]["/p"].is_null());
  ASSERT_EQ(b.call("save_project_prefs", R"({"path":"/p","prefs":{"build":{"targets":["apk"]}}})"), "null");
  EXPECT_EQ(file_json()["projectPrefs"]["/p"], Json::parse(R"({"build":{"targets":["apk"]}})"));
  // A second path adds its own entry beside /p, which is why the size becomes 2.
  ASSERT_EQ(b.call("save_project_prefs", R"({"path":"/q","prefs":[1,2]})"), "null");
  EXPECT_EQ(file_json()["projectPrefs"].size(), 2u);
}

TEST_F(SettingsCommands, SaveProjectPrefsTakesTheDeepestAllowedValue) {
  // Fifteen arrays around one object make 16 levels, the most allowed, one below the 17 that the
  // rejection cases refuse.
  std::string deepest = std::string(15, '[') + "{\"k\":\"v\"}" + std::string(15, ']');
  ASSERT_EQ(b.call("save_project_prefs", R"({"path":"/p","prefs":)" + deepest + "}"), "null");
  EXPECT_EQ(file_json()["projectPrefs"]["/p"].dump(), deepest);
  // A file holding it reads back whole.
  auto got = b.call("get_settings");
  ASSERT_TRUE(got);
  // Reading back through get_settings shows that the loader accepts whatever the saver wrote at
  // this depth.
  EXPECT_EQ(Json::parse(*got)["projectPrefs"]["/p"].dump(), deepest);
}

TEST_F(SettingsCommands, RemoveRecentKeepsOrderAndPreferences) {
  // Every copy of "/b" must go. "/a/" stays distinct from "/a", so paths are compared as given.
  test::write_text(file, R"({"recentProjects":["/a","/b","/a/","/c","/b"],"projectPrefs":{"/b":{"k":1}}})");
  ASSERT_EQ(b.call("remove_recent", R"({"path":"/b"})"), "null");
  EXPECT_EQ(file_json()["recentProjects"], Json::parse(R"(["/a","/a/","/c"])"));
  EXPECT_EQ(file_json()["projectPrefs"]["/b"], Json::parse(R"({"k":1})"));

  // Not in the list: nothing removed, the file is still written in its own form.
  test::write_text(file, R"({"recentProjects":["/a","/c"],"unknown":1})");
  // Even when nothing matches, the file is rewritten, so the unknown key is dropped.
  ASSERT_EQ(b.call("remove_recent", R"({"path":"/z"})"), "null");
  EXPECT_EQ(file_json()["recentProjects"], Json::parse(R"(["/a","/c"])"));
  EXPECT_FALSE(file_json().contains("unknown"));
}

TEST_F(SettingsCommands, ReadImage) {
  test::write_text(dir / "icon.png", "PNG");
  test::write_text(dir / "icon", "PNG");
  // The MIME type comes from the extension, and the three bytes "PNG" encode in base64 to "UE5H".
  EXPECT_EQ(b.call("read_image", Json{{"path", (dir / "icon.png").string()}}.dump()),
            "\"data:image/png;base64,UE5H\"");
  // A picture larger than what is embedded fails too; the log says why.
  test::write_text(dir / "big.png", "PNG");
  // This is one byte over the limit: the log reports 33554433 bytes against 32 MiB (33554432).
  std::filesystem::resize_file(dir / "big.png", util::kMaxPictureSize + 1);
  struct Case {
    std::filesystem::path path;
    std::string logged;
  } cases[] = {
      {dir / "missing.png", "No such file or directory (os error 2)"},
      {dir / "icon", "icon 没有扩展名"},
      {dir / "x.png", "x.png 不是普通文件（文件夹）"},
      {dir / "big.png", "big.png 过大（33554433 字节），超过读取上限 32 MiB"},
  };
  // The folder named x.png is made just before the loop, so the third case meets a directory and
  // not a missing file.
  std::filesystem::create_directory(dir / "x.png");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    testing::internal::CaptureStderr();
    auto r = b.call("read_image", Json{{"path", c.path.string()}}.dump());
    // The log must hold exactly one line, prefixed with the program and command names.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelpmoor: read_image: " + c.logged + "\n");
    ASSERT_FALSE(r);
    // Whatever the cause, the caller sees only this generic message.
    EXPECT_EQ(r.error(), "无法读取图片");
  }
}

}  // namespace
