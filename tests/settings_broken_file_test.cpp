// A settings file that the user broke, or that is no file at all, under every
// update: opening a project, the page's preferences, the recent list's
// removal and the settings view's save. Each reads the defaults, as every
// load does, and none throws the user's settings away unseen: the bytes it
// writes over are kept as settings.json.broken beside the file (the log says
// so), a link into a dotfiles folder stays the user's link, and a pipe or a
// device node stays what it is. No Secret Service is reachable here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <set>

#include "support/harness.h"
#include "support/secret_service.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using namespace std::chrono_literals;

const std::string kDefaults = R"({"flutterPath":"","outputDir":"","recentProjects":[],"projectPrefs":{},)"
                              R"("ai":{"provider":"deepseek","apiKey":"","baseUrl":"","model":""},)"
                              R"("remote":{"host":"","user":"","port":0}})";

// What a user has after a while: a Flutter folder, a remote Mac, twelve
// recent projects; and one comma too many after the last of them.
std::string stray_comma() {
  std::string recent;
  for (int i = 1; i <= 12; ++i) recent += "\n    \"/home/me/apps/app" + std::to_string(i) + "\",";
  return "{\n  \"flutterPath\": \"/home/me/flutter\",\n  \"outputDir\": \"/home/me/out\",\n"
         "  \"recentProjects\": [" +
         recent + "\n  ],\n  \"remote\": {\n    \"host\": \"mac.local\",\n    \"user\": \"me\"\n  }\n}";
}

// One kind of settings file. `make` puts it at `file` (extra files go into
// `dir`) and answers false when this machine does not allow it.
struct Kind {
  std::string name;
  std::function<bool(const fs::path& file, const fs::path& dir)> make;
  std::string text;  // the bytes it holds; empty: no regular file
  mode_t node;       // the kind of node it is or leads to; 0: none
};

// As the refusals word the kind.
std::string kind_text(mode_t node) { return node == S_IFIFO ? "命名管道" : "字符设备"; }

// A regular file holding `text`, or a link to one in a dotfiles folder.
auto regular(std::string text) {
  return [text](const fs::path& file, const fs::path&) {
    test::write_text(file, text);
    return true;
  };
}
auto dotfiles(std::string text) {
  return [text](const fs::path& file, const fs::path& dir) {
    test::write_text(dir / "dotfiles/settings.json", text);
    fs::create_directories(file.parent_path());
    fs::create_symlink(dir / "dotfiles/settings.json", file);
    return true;
  };
}

const std::string kDuplicate = R"({"flutterPath":"/home/me/flutter","outputDir":"/o","outputDir":"/p"})";
const std::string kWrongType = R"({"flutterPath":"/home/me/flutter","remote":{"host":"mac","port":"22"}})";

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class BrokenSettingsFile : public ::testing::TestWithParam<Kind> {
 protected:
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  test::NoSessionBus no_bus;
  fs::path folder = dir / "data/kelpmoor";
  fs::path file = folder / "settings.json";
  fs::path kept = folder / "settings.json.broken";
  fs::path node = dir / "node";
  test::Bridge b;
};

struct Update {
  std::string command;
  Json args;
  std::function<bool(const Json& settings)> done;  // the change is in the settings
};

const std::string kProject = (test::fixtures() / "kotlin_app").string();

const std::vector<Update>& updates() {
  static const std::vector<Update> u = {
      {"load_project",
       {{"path", kProject}},
       [](const Json& s) { return s["recentProjects"] == Json::array({kProject}); }},
      {"save_project_prefs",
       {{"path", "/p"}, {"prefs", {{"build", {{"targets", {"apk"}}}}}}},
       [](const Json& s) { return s["projectPrefs"]["/p"]["build"]["targets"] == Json::array({"apk"}); }},
      {"remove_recent",
       {{"path", "/home/me/apps/app1"}},
       [](const Json& s) { return s == Json::parse(kDefaults); }},
      {"save_settings",
       {{"value", {{"outputDir", "/new"}}}},
       [](const Json& s) { return s["outputDir"] == "/new"; }},
  };
  return u;
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_P(BrokenSettingsFile, EveryUpdateKeepsItOrLeavesTheNode) {
  const Kind& kind = GetParam();
  for (const Update& u : updates()) {
    SCOPED_TRACE(u.command);
    fs::remove_all(dir / "data");
    fs::remove_all(dir / "dotfiles");
    fs::remove(node);
    test::write_text(kept, "an older copy");
    if (!kind.make(file, dir.path())) GTEST_SKIP() << "this machine does not allow " << kind.name;

    // Read as the defaults, and at once: a pipe or a device is never opened.
    EXPECT_EQ(b.call("get_settings", "{}", 30s), kDefaults);

    testing::internal::CaptureStderr();
    auto r = b.call(u.command, u.args.dump());
    const std::string log = testing::internal::GetCapturedStderr();

    if (kind.node) {
      // Nothing to keep, nothing replaced: the write refuses the node. An
      // opening of a project still succeeds; its recent list stays as it was.
      if (u.command == "load_project") {
        EXPECT_TRUE(r) << r.error();
      } else {
        ASSERT_FALSE(r) << *r;
        EXPECT_TRUE(r.error().starts_with("写入失败 " + file.string() + ": ")) << r.error();
        EXPECT_NE(r.error().find("不是普通文件（" + kind_text(kind.node) + "）"), std::string::npos)
            << r.error();
      }
      const fs::path& at = fs::is_symlink(file) ? node : file;
      struct stat st {};
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, kind.node);
      if (at == node) {
        EXPECT_EQ(fs::read_symlink(file), node);
      }
      EXPECT_EQ(test::read_text(kept), "an older copy");
      EXPECT_EQ(entries(folder), (std::set<std::string>{"settings.json", "settings.json.broken"}));
      continue;
    }

    ASSERT_TRUE(r) << r.error();
    if (u.command != "load_project") {
      EXPECT_EQ(*r, "null");
    }
    auto now = b.call("get_settings");
    ASSERT_TRUE(now) << now.error();
    EXPECT_TRUE(u.done(Json::parse(*now))) << *now;
    // The user's bytes beside the settings path, in a file of their own.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept)));
    EXPECT_EQ(test::read_text(kept), kind.text);
    EXPECT_NE(log.find("kept as " + kept.string()), std::string::npos) << log;
    EXPECT_EQ(entries(folder), (std::set<std::string>{"settings.json", "settings.json.broken"}));
    if (fs::exists(dir / "dotfiles")) {
      // The link is still the user's, and the new settings are behind it.
      EXPECT_EQ(fs::read_symlink(file), dir / "dotfiles/settings.json");
      EXPECT_EQ(entries(dir / "dotfiles"), std::set<std::string>{"settings.json"});
    } else {
      EXPECT_FALSE(fs::is_symlink(file));
    }

    // Once written, the file is the settings again: the next update keeps nothing.
    test::write_text(kept, "an older copy");
    ASSERT_TRUE(b.call("save_project_prefs", R"({"path":"/q","prefs":1})"));
    EXPECT_EQ(test::read_text(kept), "an older copy");
  }
}

INSTANTIATE_TEST_SUITE_P(
    SettingsFiles, BrokenSettingsFile,
    ::testing::Values(Kind{"StrayComma", regular(stray_comma()), stray_comma(), 0},
                      Kind{"DuplicateKey", regular(kDuplicate), kDuplicate, 0},
                      Kind{"WrongType", regular(kWrongType), kWrongType, 0},
                      Kind{"NotUtf8", regular("{\"outputDir\":\"/o\xff\"}"), "{\"outputDir\":\"/o\xff\"}", 0},
                      Kind{"LinkIntoDotfiles", dotfiles(stray_comma()), stray_comma(), 0},
                      Kind{"NamedPipe",
                           [](const fs::path& file, const fs::path&) {
                             fs::create_directories(file.parent_path());
                             return ::mkfifo(file.c_str(), 0600) == 0;
                           },
                           "", S_IFIFO},
                      // The numbers of /dev/null: harmless, should anything open it after all.
                      Kind{"LinkToADeviceNode",
                           [](const fs::path& file, const fs::path& dir) {
                             if (::mknod((dir / "node").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                               EXPECT_EQ(errno, EPERM);
                               return false;
                             }
                             fs::create_directories(file.parent_path());
                             fs::create_symlink(dir / "node", file);
                             return true;
                           },
                           "", S_IFCHR}),
    [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace
