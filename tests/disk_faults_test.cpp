// Every writer of the app on a real disk that fills up or is read-only (a
// small tmpfs of the test's own): each file stays as it was or becomes wholly
// new, none is deleted or cut short, no temporary file is left, the message
// names the file and the reason, and the next call is answered as usual.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "signing/keystore.h"
#include "support/harness.h"
#include "support/pictures.h"
#include "support/secret_service.h"
#include "support/small_disk.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using Tree = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

using Fault = test::SmallDisk::Fault;
const std::string kFull = test::SmallDisk::text(Fault::full);
const std::string kReadOnly = test::SmallDisk::text(Fault::read_only);

bool is_temporary(const std::string& path) {
  static const std::regex temp(R"re(^\..+\.tmp\d+$)re");
  return std::regex_match(fs::path(path).filename().string(), temp);
}

bool is_file(const std::string& entry) { return entry != "(folder)"; }

// What a failed run may leave: each file as it was before or as the run's
// success makes it; none gone that its success keeps; no temporary file.
void expect_whole(const Tree& before, const Tree& fresh, const Tree& now) {
  for (const auto& [path, bytes] : now) {
    EXPECT_FALSE(is_temporary(path)) << path << " left behind";
    if (!is_file(bytes) || is_temporary(path)) continue;
    bool as_before = before.contains(path) && before.at(path) == bytes;
    bool as_fresh = fresh.contains(path) && fresh.at(path) == bytes;
    EXPECT_TRUE(as_before || as_fresh)
        << path << " is neither the old file nor the new one (" << bytes.size() << " bytes)";
  }
  for (const auto& [path, bytes] : before)
    if (fresh.contains(path)) {
      EXPECT_TRUE(now.contains(path)) << path << " was deleted";
    }
}

// The failure names a file of the run, under `root`, and the reason.
void expect_named(const std::string& message, const fs::path& root, const Tree& before, const Tree& fresh,
                  const std::string& reason) {
  bool named = false;
  for (const Tree* tree : {&before, &fresh})
    for (const auto& [path, bytes] : *tree)
      named = named || (is_file(bytes) && message.find((root / path).string() + ": ") != std::string::npos);
  EXPECT_TRUE(named) << "names no file: " << message;
  EXPECT_NE(message.find(reason), std::string::npos) << message;
}

Result<std::string> command(test::Bridge& b, const std::string& name, const Json& args) {
  return b.call(name, args.dump());
}

// A keystore (alias "upload", password "secret") for the whole suite.
class DiskFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new test::TempDir();
    auto made = signing::generate(
        {(*keys_ / "upload.jks").string(), "upload", "secret", 1, "JKS", "Dev", "", "", "", "", ""});
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete keys_; }
  static test::TempDir* keys_;

  void SetUp() override { SKIP_UNLESS_MOUNTED(disk); }

  test::SmallDisk disk;
  test::TempDir work;  // off the disk: the copy to reset from, pictures
  test::NoSessionBus no_bus;
  test::Bridge b;
  const fs::path root = disk / "p";

  void copy_fixture(const std::string& name) {
    fs::copy(test::fixtures() / name, root, fs::copy_options::recursive);
  }

  // The files under `root` as they were when `keep` last ran.
  void keep() {
    fs::remove_all(work / "kept");
    fs::copy(root, work / "kept", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void reset() {
    fs::remove_all(root);
    fs::copy(work / "kept", root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Runs `call` over the files now under `root`: once with room (the files
  // its success makes), then on a disk with each of `spares` pages left (no
  // spares: 0, 1, 2, … until it succeeds), then read-only. `answered`, when
  // given, is what a call gives afterwards while the fault is mended.
  void exercise(const std::function<Result<std::string>()>& call, std::vector<std::uint64_t> spares = {},
                const std::function<void()>& answered = {}) {
    keep();
    const Tree before = test::tree(root);
    auto first = call();
    ASSERT_TRUE(first) << first.error();
    const Tree fresh = test::tree(root);
    ASSERT_NE(fresh, before);
    const bool sweep = spares.empty();
    int failures = 0;
    for (std::uint64_t spare = 0, i = 0; sweep ? spare < 64 : i < spares.size(); ++spare, ++i) {
      if (!sweep) spare = spares[i];
      SCOPED_TRACE(util::fmt("{} pages free", spare));
      reset();
      disk.fill(spare);
      if (HasFatalFailure()) return;
      auto r = call();
      disk.unfill();
      if (r) {
        EXPECT_EQ(test::tree(root), fresh);
        if (sweep) break;
        continue;
      }
      ++failures;
      expect_named(r.error(), root, before, fresh, kFull);
      expect_whole(before, fresh, test::tree(root));
      if (answered) answered();
      reset();
      auto again = call();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(test::tree(root), fresh);
    }
    EXPECT_GT(failures, 0) << "the disk never ran full";

    SCOPED_TRACE("read-only");
    reset();
    disk.read_only(true);
    auto r = call();
    disk.read_only(false);
    ASSERT_FALSE(r);
    expect_named(r.error(), root, before, fresh, kReadOnly);
    EXPECT_EQ(test::tree(root), before);
    if (answered) answered();
    auto again = call();
    ASSERT_TRUE(again) << again.error();
  }

  Json icon_options(const std::vector<std::string>& platforms) {
    // Noise, so that the icons are of many sizes, and of many pages.
    icons::Image img(1024, 1024);
    std::uint32_t x = 12345;
    for (std::uint8_t& v : img.pixels) v = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
    test::write_png(work / "logo.png", img);
    return {{"source", (work / "logo.png").string()},
            {"platforms", platforms},
            {"background", "#112233"},
            {"androidAdaptive", true},
            {"macRounded", false}};
  }
  Result<std::string> icons(const Json& options) {
    return command(b, "generate_icons", {{"path", root.string()}, {"options", options}});
  }
};

test::TempDir* DiskFaults::keys_ = nullptr;

TEST_F(DiskFaults, AppInformationSave) {
  copy_fixture("kotlin_app");
  const Json update = {{"appName", "新名字"},
                       {"versionName", "2.0.0"},
                       {"buildNumber", "7"},
                       {"androidApplicationId", "com.example.renamed"},
                       {"iosBundleId", "com.example.renamed"},
                       {"macosBundleId", "com.example.renamed"},
                       {"windowsBinaryName", "renamed"},
                       {"companyName", "Renamed Co"},
                       {"copyright", "© 2027"}};
  exercise([&] { return command(b, "save_project_config", {{"path", root.string()}, {"update", update}}); });
}

TEST_F(DiskFaults, EndpointApply) {
  // The first file takes two pages: a disk with one left fails on it.
  test::write_text(root / "lib/api.dart",
                   "// " + std::string(5000, '-') + "\nconst api = 'https://api.example.com';\n");
  test::write_text(root / "lib/config.dart", "const config = 'https://config.example.com';\n");
  const Json changes =
      Json::array({{"lib/api.dart", 2, "https://api.example.com", "https://test.example.com"},
                   {"lib/config.dart", 1, "https://config.example.com", "https://c.example.com"}});
  exercise([&] { return command(b, "apply_endpoints", {{"path", root.string()}, {"changes", changes}}); });
}

TEST_F(DiskFaults, Settings) {
  test::ScopedEnv data("XDG_DATA_HOME", root.string());
  const Json old = {{"recentProjects", {"/projects/a"}},
                    {"outputDir", "/out"},
                    {"ai", {{"provider", "custom"}, {"baseUrl", "https://ai.example.cn/v1"}, {"model", "m-1"}}},
                    {"remote", {{"host", "old.local"}, {"user", "me"}, {"port", 2222}}}};
  ASSERT_EQ(command(b, "save_settings", {{"value", old}}), Result<std::string>("null"));
  const Json value = {{"recentProjects", {"/projects/b", "/projects/a"}},
                      {"outputDir", "/out"},
                      {"ai", {{"provider", "qwen"}}},
                      {"remote", {{"host", "mac.local"}, {"user", "dev"}, {"port", 22}}}};
  exercise(
      [&] {
        return command(b, "save_settings", {{"value", value}});
      },
      {},
      [&] {
        // Whatever the failed save, the settings read are the old ones, whole.
        auto got = command(b, "get_settings", Json::object());
        ASSERT_TRUE(got) << got.error();
        const Json read = Json::parse(*got);
        EXPECT_EQ(read["recentProjects"], old["recentProjects"]);
        for (const char* key : {"provider", "baseUrl", "model"}) EXPECT_EQ(read["ai"][key], old["ai"][key]) << key;
        EXPECT_EQ(read["remote"], old["remote"]);
      });
}

TEST_F(DiskFaults, SigningApply) {
  copy_fixture("kotlin_app");
  fs::copy_file(*keys_ / "upload.jks", root / "android/app/upload.jks");
  test::write_text(root / "android/.gitignore", "/build\n");
  const Json args = {{"path", root.string()},
                     {"storeFile", (root / "android/app/upload.jks").string()},
                     {"alias", "upload"},
                     {"storePassword", "secret"},
                     {"keyPassword", ""}};
  exercise([&] { return command(b, "apply_signing", args); });
}

// The key file and the build file written, the ignore file not: the answer
// says so, and the ignore file is as it was.
TEST_F(DiskFaults, SigningApplySaysWhenTheIgnoreFileCannotBeWritten) {
  copy_fixture("kotlin_app");
  fs::copy_file(*keys_ / "upload.jks", root / "android/app/upload.jks");
  // A long ignore list: more pages than the build file has.
  std::string ignore;
  for (int i = 0; ignore.size() < 6000; ++i) ignore += util::fmt("/generated/part-{}\n", i);
  test::write_text(root / "android/.gitignore", ignore);
  const Json args = {{"path", root.string()},
                     {"storeFile", (root / "android/app/upload.jks").string()},
                     {"alias", "upload"},
                     {"storePassword", "secret"},
                     {"keyPassword", ""}};
  keep();
  const Tree before = test::tree(root);
  ASSERT_TRUE(command(b, "apply_signing", args));
  const Tree fresh = test::tree(root);
  const std::string gradle = "android/app/build.gradle.kts";
  // The key file takes its pages, the build file's new one its own while the
  // old one still stands; what it gives back is too little for the list.
  const std::uint64_t spare = test::SmallDisk::pages(fresh.at("android/key.properties").size()) +
                              test::SmallDisk::pages(fresh.at(gradle).size());
  ASSERT_GT(test::SmallDisk::pages(fresh.at("android/.gitignore").size()),
            test::SmallDisk::pages(before.at(gradle).size()));
  reset();
  disk.fill(spare);
  auto r = command(b, "apply_signing", args);
  disk.unfill();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(Json::parse(*r),
            Json({"已写入 android/key.properties", "已配置 release 签名 → " + gradle,
                  "⚠ 未能把签名文件加入 android/.gitignore，key.properties 中的密码可能被提交：写入失败 " +
                      (root / "android/.gitignore").string() + ": " + kFull}));
  Tree now = test::tree(root);
  EXPECT_EQ(now.at("android/.gitignore"), ignore);
  EXPECT_EQ(now.at("android/key.properties"), fresh.at("android/key.properties"));
  EXPECT_EQ(now.at(gradle), fresh.at(gradle));
  expect_whole(before, fresh, now);
}

TEST_F(DiskFaults, KeystoreGenerationLeavesNoUnfinishedKeystore) {
  const fs::path out = root / "keys/upload.p12";
  fs::create_directories(out.parent_path());
  Json fields = {{"output", out.string()}, {"alias", "upload"},     {"password", "secret"},
                 {"validityYears", 1},     {"storeType", "PKCS12"}, {"cn", "Dev"}};
  for (const char* blank : {"ou", "o", "l", "st", "c"}) fields[blank] = "";
  const Json request = {{"request", fields}};
  for (Fault fault : {Fault::full, Fault::read_only}) {
    const std::string reason = test::SmallDisk::text(fault);
    SCOPED_TRACE(reason);
    disk.fault(fault);
    auto r = command(b, "generate_keystore", request);
    disk.mend(fault);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("生成签名失败 " + out.string() + ": ")) << r.error();
    EXPECT_NE(r.error().find(reason.substr(0, reason.find(" (os error"))), std::string::npos) << r.error();
    EXPECT_EQ(test::tree(out.parent_path()), Tree{});
    // The next try is not refused as an existing keystore.
    auto again = command(b, "generate_keystore", request);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(Json::parse(*again)["aliases"], Json({"upload"}));
    fs::remove(out);
  }
}

// Each platform with the icons its template holds, written over once with
// room, then on a disk that runs full at the start and half-way through the
// new set, then read-only.
TEST_F(DiskFaults, IconsPerPlatform) {
  struct Case {
    std::string platform;
    Lines old_files;  // relative to the project, a few bytes each
  };
  const std::string res = "android/app/src/main/res/";
  const std::string ios = "ios/Runner/Assets.xcassets/AppIcon.appiconset/";
  const std::string mac = "macos/Runner/Assets.xcassets/AppIcon.appiconset/";
  const Case cases[] = {
      {"android",
       {res + "mipmap-mdpi/ic_launcher.png", res + "mipmap-hdpi/ic_launcher.png",
        res + "mipmap-xhdpi/ic_launcher.png", res + "mipmap-xxhdpi/ic_launcher.png",
        res + "mipmap-xxxhdpi/ic_launcher.png", res + "mipmap-xxxhdpi/ic_launcher_round.png",
        res + "values/colors.xml"}},
      {"ios", {ios + "Icon-App-20x20@1x.png", ios + "Icon-App-60x60@3x.png", ios + "Contents.json"}},
      {"macos", {mac + "app_icon_16.png", mac + "app_icon_1024.png", mac + "Contents.json"}},
      {"windows", {"windows/runner/resources/app_icon.ico"}},
      {"web", {"web/favicon.png", "web/icons/Icon-192.png", "web/icons/Icon-maskable-512.png"}},
  };
  const Json options = icon_options({"android", "ios", "macos", "windows", "web"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    fs::remove_all(root);
    for (const std::string& file : c.old_files) test::write_text(root / file, "old " + file + "\n");
    Json one = options;
    one["platforms"] = {c.platform};
    // Half of what the new set takes, for a disk that runs full half-way.
    std::uint64_t pages = 0;
    {
      keep();
      ASSERT_TRUE(icons(one));
      for (const auto& [path, bytes] : test::tree(root))
        if (is_file(bytes)) pages += test::SmallDisk::pages(bytes.size());
      reset();
    }
    exercise([&] { return icons(one); }, {0, pages / 2});
    if (HasFatalFailure()) return;
  }
}

// An asset catalogue whose disk runs full after the k-th new file: every file
// that its Contents.json names is there afterwards, the k files before the
// fault wholly new, the rest and the catalogue as they were.
TEST_F(DiskFaults, IconCataloguesKeepEveryFileTheirContentsNames) {
  struct Case {
    std::string platform, dir;
    Lines names;     // the new set's files in the order written
    Lines old_only;  // hand-made icons of the old set that the new set does not name
    std::vector<std::size_t> ks;
  };
  const Case cases[] = {
      {"ios",
       "ios/Runner/Assets.xcassets/AppIcon.appiconset",
       {"Icon-App-20x20@2x.png", "Icon-App-20x20@3x.png", "Icon-App-29x29@1x.png", "Icon-App-29x29@2x.png",
        "Icon-App-29x29@3x.png", "Icon-App-40x40@2x.png", "Icon-App-40x40@3x.png", "Icon-App-60x60@2x.png",
        "Icon-App-60x60@3x.png", "Icon-App-20x20@1x.png", "Icon-App-40x40@1x.png", "Icon-App-76x76@1x.png",
        "Icon-App-76x76@2x.png", "Icon-App-83.5x83.5@2x.png", "Icon-App-1024x1024@1x.png"},
       {"Icon-App-57x57@1x.png", "Icon-App-57x57@2x.png"},
       {0, 1, 4, 8, 12, 14, 15}},
      {"macos",
       "macos/Runner/Assets.xcassets/AppIcon.appiconset",
       {"app_icon_16.png", "app_icon_32.png", "app_icon_64.png", "app_icon_128.png", "app_icon_256.png",
        "app_icon_512.png", "app_icon_1024.png"},
       {"app_icon_48.png"},
       {0, 2, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    fs::remove_all(root);
    const fs::path dir = root / c.dir;
    // The old set: the new set's names but the last (an older template
    // lacked it) and hand-made ones, each named by the old catalogue.
    Lines old_names(c.names.begin(), c.names.end() - 1);
    old_names.insert(old_names.end(), c.old_only.begin(), c.old_only.end());
    Json images = Json::array();
    for (const std::string& name : old_names) {
      test::write_text(dir / name, "hand-made " + name + "\n");
      images.push_back({{"filename", name}, {"idiom", "universal"}, {"scale", "1x"}, {"size", "1x1"}});
    }
    test::write_text(dir / "Contents.json", Json{{"images", images}}.dump(2));
    Json options = icon_options({c.platform});
    keep();
    const Tree before = test::tree(root);
    ASSERT_TRUE(icons(options));
    const Tree fresh = test::tree(root);

    // The pages each write takes (its new file, while the old one stands)
    // and gives back (the old file, once replaced), the catalogue last.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
    Lines order = c.names;
    order.push_back("Contents.json");
    auto pages_of = [&](const Tree& t, const std::string& name) -> std::uint64_t {
      auto it = t.find(util::rel(root, dir / name));
      return it == t.end() ? 0 : test::SmallDisk::pages(it->second.size());
    };
    for (const std::string& name : order) writes.emplace_back(pages_of(fresh, name), pages_of(before, name));

    for (std::size_t k : c.ks) {
      SCOPED_TRACE(util::fmt("the disk full after {} new files", k));
      // The least room in which the first k writes fit.
      std::int64_t used = 0, spare = 0;
      for (std::size_t i = 0; i < k; ++i) {
        spare = std::max<std::int64_t>(spare, used + std::int64_t(writes[i].first));
        used += std::int64_t(writes[i].first) - std::int64_t(writes[i].second);
      }
      ASSERT_LT(spare - used, std::int64_t(writes[k].first)) << "write " << k + 1 << " would fit too";
      reset();
      disk.fill(std::uint64_t(spare));
      if (HasFatalFailure()) return;
      auto r = icons(options);
      disk.unfill();
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find((dir / order[k]).string() + ": " + kFull), std::string::npos) << r.error();
      const Tree now = test::tree(root);
      expect_whole(before, fresh, now);
      for (std::size_t i = 0; i < order.size(); ++i) {
        std::string rel = util::rel(root, dir / order[i]);
        const Tree& want = i < k ? fresh : before;
        EXPECT_EQ(now.contains(rel), want.contains(rel)) << rel;
        if (now.contains(rel) && want.contains(rel)) {
          EXPECT_TRUE(now.at(rel) == want.at(rel)) << rel;
        }
      }
      auto catalogue = Json::parse(now.at(util::rel(root, dir / "Contents.json")));
      for (const auto& image : catalogue["images"])
        EXPECT_TRUE(fs::is_regular_file(dir / image["filename"].get<std::string>())) << image["filename"];
    }
    reset();
    ASSERT_TRUE(icons(options));
    EXPECT_EQ(test::tree(root), fresh);
  }
}

}  // namespace
