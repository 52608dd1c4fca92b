// The settings file: defaults, reading rules, the exact written form, the
// recent list, the endpoint rule and concurrent updates. No Secret Service is
// reachable here, so the API key only ever comes from the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "settings/settings.h"
#include "support/harness.h"
#include "support/secret_service.h"
#include "util/files.h"

namespace {

using settings::Settings;

// Each test gets its own data folder through XDG_DATA_HOME and no reachable session bus, so
// settings::file() lands under the temporary folder and no credential store can take the API key.
// Members are built in declaration order, so the folder exists before the variable names it.
class SettingsStore : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::NoSessionBus no_bus;

  // Where the tests expect the settings file: the data folder, the app's own folder, then
  // settings.json.
  std::filesystem::path file() const { return dir / "kelpmoor" / "settings.json"; }
};

TEST_F(SettingsStore, FileLivesInTheDataFolder) { EXPECT_EQ(settings::file(), file()); }

TEST_F(SettingsStore, NoFileGivesTheDefaults) {
  // With no file, load gives the defaults: every text empty, provider "deepseek", port 0, empty
  // list and object. The dump also fixes the key order the writer uses.
  Settings s = settings::load();
  EXPECT_EQ(settings::to_json(s).dump(),
            R"({"flutterPath":"","outputDir":"","recentProjects":[],"projectPrefs":{},)"
            R"("ai":{"provider":"deepseek","apiKey":"","baseUrl":"","model":""},)"
            R"("remote":{"host":"","user":"","port":0}})");
  // Loading alone never creates the file.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStore, WritesTheExactFileForm) {
  // The fields are filled with non-ASCII text, a two-entry list and nested prefs whose keys are
  // out of order, to pin down every part of the written layout.
  Settings s;
  s.flutterPath = "/opt/flutter";
  s.outputDir = "/home/u/构建";
  s.recentProjects = {"/p/a", "/p/b"};
  s.projectPrefs["/p/a"] =
      util::json::Json::parse(R"({"zeta":1,"build":{"targets":["apk"],"clean":true},"api":[]})");
  s.ai.provider = "qwen";
  s.remote = {"mac.local", "dev", 2222};
  ASSERT_TRUE(settings::save(s));
  // Two-space indentation, one array item per line, and UTF-8 written as raw bytes rather than
  // escaped. Top-level, ai and remote keys keep the struct's order, while the free-form prefs
  // object comes out sorted ("api", "build", "zeta"). apiKey is always written, here empty.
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
  // Reading the written file back gives the same settings, so the form round-trips.
  EXPECT_EQ(settings::to_json(settings::load()).dump(), settings::to_json(s).dump());
}

TEST_F(SettingsStore, TextThatIsNotUtf8FailsTheWriterAndLeavesTheFile) {
  // A valid file is written first so the test can show that the failed save leaves those exact
  // bytes.
  ASSERT_TRUE(settings::save(Settings{}));
  const std::string before = test::read_text(file());
  Settings s;
  // A lone 0xff byte is not valid UTF-8, so serialising fails before anything is written.
  s.recentProjects = {"/p/\xff"};
  auto r = settings::save(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("序列化设置失败: ")) << r.error();
  EXPECT_EQ(test::read_text(file()), before);
}

// A file past the read bound would read as the defaults next time.
TEST_F(SettingsStore, SettingsPastTheReadBoundAreNotWritten) {
  // Same pattern: a known good file first, then a save that must not replace it.
  ASSERT_TRUE(settings::save(Settings{}));
  const std::string before = test::read_text(file());
  Settings s;
  // One entry of kMaxFileSize characters guarantees the serialised text passes the bound once
  // quotes, keys and the other fields are added.
  s.recentProjects = {std::string(settings::kMaxFileSize, 'p')};
  auto r = settings::save(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入失败 " + file().string() + ": 设置内容过大（")) << r.error();
  // The error gives the actual size in bytes and the 1 MiB read bound.
  EXPECT_TRUE(r.error().ends_with("字节），超过读取上限 1 MiB")) << r.error();
  EXPECT_EQ(test::read_text(file()), before);
}

// The update keeps the file it replaces as settings.json.broken, an older
// copy replaced.
TEST_F(SettingsStore, AnyFaultIgnoresTheWholeFileAndTheNextUpdateReplacesIt) {
  // 100000 nested arrays inside the prefs: nesting this deep counts as a fault like the others
  // below.
  const std::string deep_prefs = R"({"outputDir":"/o","projectPrefs":{"/a":)" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}}";
  // Each text carries exactly one fault next to a valid outputDir: a trailing comma, a port
  // outside 0..65535 or of the wrong type, null or a wrong type where text or an object is
  // expected, a duplicate key (top level or nested), trailing text, a cut-off object, invalid
  // UTF-8, a non-object, and an empty file.
  const std::string cases[] = {
      deep_prefs,
      R"({"outputDir":"/o",})",
      R"({"outputDir":"/o","recentProjects":["/a","/b",]})",
      R"({"outputDir":"/o","remote":{"port":70000}})",
      R"({"outputDir":"/o","remote":{"port":-1}})",
      R"({"outputDir":"/o","remote":{"port":22.0}})",
      R"({"outputDir":"/o","remote":{"port":"22"}})",
      R"({"outputDir":"/o","flutterPath":null})",
      R"({"outputDir":"/o","recentProjects":["/a",1]})",
      R"({"outputDir":"/o","projectPrefs":[]})",
      R"({"outputDir":"/o","ai":null})",
      R"({"outputDir":"/o","ai":{"model":7}})",
      R"({"outputDir":"/o","outputDir":"/p"})",
      R"({"outputDir":"/o","projectPrefs":{"/a":{"build":{"x":1,"x":2}}}})",
      R"({"outputDir":"/o"} trailing)",
      R"({"outputDir":"/o")",
      "{\"outputDir\":\"/o\xff\"}",
      R"("just text")",
      "",
  };
  // The same file and .broken name are reused on every pass, so each case also shows that an older
  // .broken copy is replaced.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    test::write_text(file(), text);
    Settings s = settings::load();
    // The valid outputDir is dropped too: one fault discards the whole file, not just the bad
    // field.
    EXPECT_EQ(s.outputDir, "");
    EXPECT_EQ(s.ai.provider, "deepseek");
    ASSERT_TRUE(settings::update([](Settings& st) { st.flutterPath = "/f"; }));
    Settings defaults;
    defaults.flutterPath = "/f";
    // The update starts from the defaults, so the new file is the defaults plus flutterPath and
    // nothing from the faulty text.
    EXPECT_EQ(test::read_text(file()), util::json::pretty(settings::to_json(defaults)));
    EXPECT_EQ(test::read_text(file().string() + ".broken"), text);
  }
}

// A file whose bytes cannot be read cannot be kept either: it stays as it
// is, and the update fails instead of writing over it unseen.
TEST_F(SettingsStore, AFileThatCannotBeReadIsNotWrittenOver) {
  // The content is a lone "{", but the size is what trips the read.
  test::write_text(file(), "{");
  // One byte past the read bound; resize_file extends the file without writing data.
  const std::uintmax_t size = util::kMaxReadSize + 1;
  std::filesystem::resize_file(file(), size);  // sparse: no disk to speak of
  // A load still gives the defaults, as for any unreadable file.
  EXPECT_EQ(settings::load().outputDir, "");
  auto s = settings::update([](Settings& st) { st.outputDir = "/o"; });
  // Unlike a file with a fault, this one cannot be read in order to keep it as .broken, so update
  // fails rather than replace it.
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("读取失败 " + file().string() + ": settings.json ")) << s.error();
  // add_recent returns nothing; its failed save must still leave the file, which the size and
  // missing .broken show.
  settings::add_recent("/a");
  EXPECT_EQ(std::filesystem::file_size(file()), size);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".broken"));
}

TEST_F(SettingsStore, UnknownKeysAreReadPastAndDropped) {
  // Unknown keys at the top level, inside ai, and as a nested object inside remote.
  test::write_text(file(), R"({"theme":"dark","flutterPath":"/f","ai":{"provider":"qwen","temperature":2},)"
                           R"("remote":{"host":"m","port":22,"key":{"a":1}}})");
  Settings s = settings::load();
  EXPECT_EQ(s.flutterPath, "/f");
  EXPECT_EQ(s.ai.provider, "qwen");
  EXPECT_EQ(s.remote.host, "m");
  EXPECT_EQ(s.remote.port, 22);
  ASSERT_TRUE(settings::save(s));
  std::string text = test::read_text(file());
  // "key" is quoted so it matches only a key spelled exactly so; unquoted, "temperature" and the
  // others are matched as plain text.
  for (const char* gone : {"theme", "temperature", "\"key\""})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST_F(SettingsStore, AnOldFileKeyIsShownAndNeverWrittenBack) {
  // A key stored in the file by an older version is still read into the settings.
  test::write_text(file(), R"({"ai":{"apiKey":"sk-old"}})");
  Settings s = settings::load();
  EXPECT_EQ(s.ai.apiKey, "sk-old");
  // No store here, so keeping the key fails the save; clearing it writes the file.
  s.ai.apiKey.clear();
  // With the key cleared, the save needs no credential store and succeeds, leaving apiKey empty in
  // the file.
  ASSERT_TRUE(settings::save(s));
  EXPECT_EQ(util::json::Json::parse(test::read_text(file()))["ai"]["apiKey"], "");
}

TEST_F(SettingsStore, AddRecent) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string folder;
    std::vector<std::string> after;
    // Compared against an inode change: a write replaces the file, and a list that stays the same
    // leaves it alone.
    bool written;  // a list that stays as it was leaves the file alone
  };
  std::vector<std::string> twelve;
  // twelve holds "/p/1" to "/p/12", a full list with "/p/12" as the oldest.
  for (int i = 1; i <= 12; ++i) twelve.push_back("/p/" + std::to_string(i));
  std::vector<std::string> thirteen = {"/p/new"};
  // A new folder goes in front and the list keeps twelve, so "/p/12" drops: "/p/new", "/p/1" ..
  // "/p/11".
  thirteen.insert(thirteen.end(), twelve.begin(), twelve.end() - 1);
  std::vector<std::string> twelfth_first = {"/p/12"};
  // Moving the last entry to the front: "/p/12", "/p/1" .. "/p/11", still twelve.
  twelfth_first.insert(twelfth_first.end(), twelve.begin(), twelve.end() - 1);
  const Case cases[] = {
      {"into an empty list", {}, "/a", {"/a"}, true},
      {"third moves to the front", {"/a", "/b", "/c", "/d"}, "/c", {"/c", "/a", "/b", "/d"}, true},
      {"first stays first", {"/a", "/b"}, "/a", {"/a", "/b"}, false},
      {"duplicates in the file all go", {"/a", "/b", "/a"}, "/a", {"/a", "/b"}, true},
      {"trailing slash is another entry", {"/a"}, "/a/", {"/a/", "/a"}, true},
      {"thirteenth pushes the oldest out", twelve, "/p/new", thirteen, true},
      {"moving within a full list keeps twelve", twelve, "/p/12", twelfth_first, true},
  };
  // Every write puts a new file in place of the old one.
  auto inode = [&] {
    // The inode changes only when a new file is renamed into place, which tells a write apart from
    // no write.
    struct stat st {};
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    return st.st_ino;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.recentProjects = c.before;
    // Each case starts from a saved file with its own list, so the before-inode is that file's.
    ASSERT_TRUE(settings::save(s));
    auto before = inode();
    settings::add_recent(c.folder);
    EXPECT_EQ(settings::load().recentProjects, c.after);
    EXPECT_EQ(inode() != before, c.written);
  }
}

// A file that holds the same list in another form, or more than the settings
// keep, is written in the settings' own form.
TEST_F(SettingsStore, AddRecentRewritesAFileInAnotherForm) {
  for (const char* text : {R"({"recentProjects":["/a"]})", R"({"recentProjects":["/a"],"theme":"dark"})"}) {
    SCOPED_TRACE(text);
    test::write_text(file(), text);
    // Both texts hold the list ["/a"] already but differ from the pretty form, one by compact
    // layout and one by an extra key, so the write is still made.
    settings::add_recent("/a");
    Settings s;
    s.recentProjects = {"/a"};
    EXPECT_EQ(test::read_text(file()), util::json::pretty(settings::to_json(s)));
  }
}

TEST_F(SettingsStore, AddRecentSwallowsASaveFailure) {
  // The data folder is a file: the settings folder cannot be created.
  std::filesystem::remove_all(dir.path());
  // The data folder is replaced by a plain file, so the settings folder under it cannot be made.
  test::write_text(dir.path(), "not a folder");
  settings::add_recent("/a");
  // add_recent swallows the failure and changes nothing readable.
  EXPECT_TRUE(settings::load().recentProjects.empty());
  auto s = settings::save(Settings{});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("创建目录失败 ")) << s.error();
}

// Provider names are matched exactly: "Qwen", "", and unknown names all get the deepseek defaults,
// and "custom" has none. baseUrl is trimmed of blanks and trailing slashes, and one that is left
// empty counts as unset. A model with any non-blank character is kept as given, spaces included,
// and a blank one counts as unset.
TEST(AiEndpoint, ProviderAndOverrides) {
  struct Case {
    settings::AiSettings ai;
    std::string base_url, model;
  };
  const std::string deepseek = "https://api.deepseek.com",
                    qwen = "https://dashscope.aliyuncs.com/compatible-mode/v1";
  // AiSettings fields in order: provider, apiKey, baseUrl, model.
  const Case cases[] = {
      {{"deepseek", "", "", ""}, deepseek, "deepseek-chat"},
      {{"qwen", "", "", ""}, qwen, "qwen-plus"},
      {{"Qwen", "", "", ""}, deepseek, "deepseek-chat"},
      {{"", "", "", ""}, deepseek, "deepseek-chat"},
      {{"openai", "", "", ""}, deepseek, "deepseek-chat"},
      {{"custom", "", "", ""}, "", ""},
      {{"custom", "", "  \t", " "}, "", ""},
      {{"custom", "", "http://127.0.0.1:8080/v1///", "llama3"}, "http://127.0.0.1:8080/v1", "llama3"},
      {{"qwen", "sk", "https://proxy.example/", " qwen-max "}, "https://proxy.example", " qwen-max "},
      {{"deepseek", "", "   ", "deepseek-reasoner"}, deepseek, "deepseek-reasoner"},
      {{"custom", "", "///", "m"}, "", "m"},
      // Pasted with blanks or a line feed around it.
      {{"custom", "", " https://proxy.example/v1/ \n", "m"}, "https://proxy.example/v1", "m"},
      {{"qwen", "", "\thttps://proxy.example\r\n", ""}, "https://proxy.example", "qwen-plus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ai.provider + " | " + c.ai.baseUrl + " | " + c.ai.model);
    // endpoint() is computed from the four fields alone.
    auto e = c.ai.endpoint();
    EXPECT_EQ(e.base_url, c.base_url);
    EXPECT_EQ(e.model, c.model);
  }
}

TEST_F(SettingsStore, FiftyConcurrentUpdatesLoseNothing) {
  // 50 threads each update with their own key, so a lost read-modify-write would show as a missing
  // entry.
  std::vector<std::jthread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([i] {
      // Each entry holds the thread's number as a JSON integer.
      auto s = settings::update([i](Settings& st) { st.projectPrefs["/p/" + std::to_string(i)] = i; });
      EXPECT_TRUE(s) << s.error();
    });
  }
  // Clearing the vector destroys the jthreads, which joins them before the file is read.
  threads.clear();
  Settings s = settings::load();
  // All 50 keys present shows no update overwrote another.
  ASSERT_EQ(s.projectPrefs.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(s.projectPrefs["/p/" + std::to_string(i)], i);
}

}  // namespace
