// Every command that writes or decides from a project's files, with PCRE2's
// match limit lowered step by step (0, 1, 2, … until the command succeeds),
// so that one search after another gives up: a run that fails names a file
// of the project ("无法搜索文件内容 {path}: match limit exceeded", or a value
// it checks) and leaves every file as it was; the run that succeeds answers
// what a run without a limit answers and leaves the files as that one does.
// No search that gave up reads as no match. The scan passes over a file that
// it cannot search, whole, and reports the others.
#include <gtest/gtest.h>

#include <functional>

#include "support/harness.h"
#include "support/pictures.h"
#include "support/secret_service.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using Tree = std::map<std::string, std::string>;

const std::string kGaveUp = "match limit exceeded";

// A command that writes into or decides from the project made by `prepare`.
struct Row {
  std::string what, fixture;
  std::function<void(const fs::path& root)> prepare;
  std::function<Json(const fs::path& root)> args;
  std::string command;
  bool searches = true;  // false: it looks for no pattern, and no limit stops it
};

class Unsearchable : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  test::NoSessionBus no_bus;
  test::Bridge b;
  const fs::path root = dir / "p";

  void keystore() const { fs::copy_file(test::upload_keystore(), root / "android/app/upload.jks"); }
  Json signing_args() const {
    return {{"path", root.string()},
            {"storeFile", (root / "android/app/upload.jks").string()},
            {"alias", "upload"},
            {"storePassword", "secret"},
            {"keyPassword", ""}};
  }

  // The failure names a file of the project, or a value the command checks,
  // and says that PCRE2 gave up.
  void expect_named(const std::string& message, const Tree& files) const {
    bool named = message.starts_with("无法检查「") && message.ends_with("」: " + kGaveUp);
    for (const auto& [path, bytes] : files)
      named = named || message == "无法搜索文件内容 " + (root / path).string() + ": " + kGaveUp;
    EXPECT_TRUE(named) << message;
  }

  void sweep(const Row& row) {
    SCOPED_TRACE(row.what);
    fs::remove_all(root);
    fs::remove_all(dir / "kept");
    fs::copy(test::fixtures() / row.fixture, root, fs::copy_options::recursive);
    row.prepare(root);
    fs::copy(root, dir / "kept", fs::copy_options::recursive);
    auto reset = [&] {
      fs::remove_all(root);
      fs::copy(dir / "kept", root, fs::copy_options::recursive);
    };
    const Tree before = test::tree(root);
    const std::string args = row.args(root).dump();
    auto whole = b.call(row.command, args);
    ASSERT_TRUE(whole) << whole.error();
    const Tree after = test::tree(root);

    int failures = 0;
    for (std::uint32_t limit = 0;; ++limit) {
      ASSERT_LT(limit, 1000u) << "never answered";
      SCOPED_TRACE(util::fmt("match limit {}", limit));
      reset();
      Result<std::string> r;
      {
        test::ScopedMatchLimit low(limit);
        r = b.call(row.command, args);
      }
      if (r) {
        EXPECT_EQ(*r, *whole);
        EXPECT_EQ(test::tree(root), after);
        break;
      }
      ++failures;
      expect_named(r.error(), before);
      EXPECT_EQ(test::tree(root), before);
    }
    EXPECT_EQ(failures > 0, row.searches) << failures << " runs failed";
  }
};

TEST_F(Unsearchable, CommandsFailWholeOrAnswerAsWithoutALimit) {
  auto nothing = [](const fs::path&) {};
  auto project = [](const Json& more) {
    return [more](const fs::path& root) {
      Json args = more;
      args["path"] = root.string();
      return args;
    };
  };
  icons::Image picture = test::gradient(256, 256);
  test::write_png(dir / "logo.png", picture);
  const Json icon_options = {{"source", (dir / "logo.png").string()},
                             {"platforms", Json::array({"android"})},
                             {"background", "#112233"},
                             {"androidAdaptive", true},
                             {"macRounded", false}};
  const Row rows[] = {
      {"the app information, every platform", "kotlin_app", nothing,
       project({{"update", test::full_update()}}), "save_project_config"},
      // The label in a string resource.
      {"the app name", "groovy_app", nothing, project({{"update", {{"appName", "Groovy Shop"}}}}),
       "save_project_config"},
      // The record, the signing status among it: what the views show and the
      // build and the signing decide from.
      {"the project record", "kotlin_app", nothing, project(Json::object()), "load_project"},
      {"the project record of a signed project", "groovy_app",
       [&](const fs::path&) {
         keystore();
         ASSERT_TRUE(b.call("apply_signing", signing_args().dump()));
       },
       project(Json::object()), "load_project"},
      {"the signing patch, Kotlin", "kotlin_app", [&](const fs::path&) { keystore(); },
       [&](const fs::path&) { return signing_args(); }, "apply_signing"},
      {"the signing patch, Groovy", "groovy_app", [&](const fs::path&) { keystore(); },
       [&](const fs::path&) { return signing_args(); }, "apply_signing"},
      // The background colour goes into the values file that defines it.
      {"the Android icons", "groovy_app",
       [](const fs::path& root) {
         test::write_text(
             root / "android/app/src/main/res/values/colors.xml",
             "<resources>\n    <color name=\"ic_launcher_background\">#FFFFFF</color>\n</resources>\n");
       },
       project({{"options", icon_options}}), "generate_icons"},
      // Addresses are placed by plain text.
      {"the endpoint switch", "kotlin_app",
       [](const fs::path& root) {
         test::write_text(root / "lib/api.dart", "const api = 'https://api.example.com';\n");
       },
       project({{"changes",
                 Json::array({{"lib/api.dart", 1, "https://api.example.com", "https://t.example.com"}})}}),
       "apply_endpoints", false},
  };
  for (const Row& row : rows) {
    sweep(row);
    if (HasFatalFailure()) return;
  }
}

// At every limit each file's addresses are all in the list or none are, and
// some limit leaves a file out while another one's stay.
TEST_F(Unsearchable, ScanPassesOverAFileItCannotSearch) {
  fs::copy(test::fixtures() / "kotlin_app", root, fs::copy_options::recursive);
  test::write_text(
      root / "lib/api.dart",
      "const baseUrl = 'https://api.shop.cn/v1';\nconst cdn = 'https://cdn.shop.cn/logo.png';\n");
  test::write_text(root / "assets/config.json", "{\"server\": \"https://api.shop.cn/v2\"}\n");
  test::write_text(root / "config/app.yaml", "api: https://yaml.shop.cn/api\n");
  test::write_text(root / ".env", "export API_BASE=\"https://env.shop.cn\"\n");
  const std::string args = Json{{"path", root.string()}}.dump();
  auto by_file = [](const std::string& answer) {
    std::map<std::string, std::vector<Json>> out;
    for (const Json& e : Json::parse(answer)) out[e["file"]].push_back(e);
    return out;
  };
  auto whole = b.call("scan_endpoints", args);
  ASSERT_TRUE(whole) << whole.error();
  const auto all = by_file(*whole);
  ASSERT_EQ(all.size(), 4u);

  bool some_left_out = false;
  for (std::uint32_t limit = 0;; ++limit) {
    ASSERT_LT(limit, 1000u) << "never reported every file";
    SCOPED_TRACE(util::fmt("match limit {}", limit));
    Result<std::string> r;
    {
      test::ScopedMatchLimit low(limit);
      r = b.call("scan_endpoints", args);
    }
    ASSERT_TRUE(r) << r.error();
    const auto found = by_file(*r);
    for (const auto& [file, entries] : found) EXPECT_EQ(entries, all.at(file)) << file;
    if (found.size() == all.size()) break;
    some_left_out = some_left_out || !found.empty();
  }
  EXPECT_TRUE(some_left_out);
}

}  // namespace
