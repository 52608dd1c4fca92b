#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <map>

#include "project/read.h"
#include "project/save.h"
#include "support/harness.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Lines = std::vector<std::string>;

project::ConfigUpdate update_from(const std::string& json) {
  project::ConfigUpdate u;
  auto s = project::read(util::json::Json::parse(json), u);
  EXPECT_TRUE(s) << s.error();
  return u;
}

// A fixture project copied into a temporary folder.
struct Copy {
  TempDir dir;
  fs::path root;
  explicit Copy(const std::string& fixture) : root(dir / fixture) {
    fs::copy(test::fixtures() / fixture, root, fs::copy_options::recursive);
  }
  Result<Lines> save(const std::string& update) const {
    return project::save(root.string(), update_from(update));
  }
};

// Every file under `root` by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = test::read_text(e.path());
  return files;
}

struct Identity {
  ino_t inode;
  long long mtime_ns;
  bool operator==(const Identity&) const = default;
};

std::map<std::string, Identity> identities(const fs::path& root) {
  std::map<std::string, Identity> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    out[fs::relative(e.path(), root).generic_string()] = {
        st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST(ProjectSave, Validation) {
  const std::string version = "版本号格式应为 1.0.0";
  const std::string build = "构建号只能是数字";
  const std::string android =
      "安卓包名格式不正确，例如 com.company.app（每段以字母开头，可含字母数字下划线）";
  const std::string ios = "iOS Bundle ID 格式不正确，只能包含字母、数字、- 和 .（不能有下划线）";
  const std::string macos = "macOS Bundle ID 格式不正确，只能包含字母、数字、- 和 .（不能有下划线）";
  const std::string team = "Team ID 应为 10 位大写字母或数字";
  const std::string binary = "Windows 可执行文件名只能包含英文字母、数字、_ 和 -";
  struct Case {
    std::string update, message;  // "" when the update is valid
  } cases[] = {
      {R"({})", ""},
      {R"({"versionName":"1","buildNumber":"0012"})", ""},
      {R"({"versionName":"1.2"})", ""},
      {R"({"versionName":"1.2.3.4"})", ""},
      {R"({"versionName":"١.٢"})", ""},  // any Unicode decimal digit
      {R"({"versionName":"1.2.3.4.5"})", version},
      {R"({"versionName":"v1.0.0"})", version},
      {R"({"versionName":"1.0.0+2"})", version},
      {R"({"versionName":"1.0.0 "})", version},
      {R"({"versionName":"1.0.0\n"})", version},
      {R"({"buildNumber":"12a"})", build},
      {R"({"androidApplicationId":"com.my_company.app_1"})", ""},
      {R"({"androidApplicationId":"com.1app"})", android},
      {R"({"androidApplicationId":"com.my-app"})", android},
      {R"({"androidApplicationId":"app"})", android},
      {R"({"iosBundleId":"com.my-app.x"})", ""},
      {R"({"iosBundleId":"com.my_app"})", ios},
      {R"({"macosBundleId":"com.my_app"})", macos},
      {R"({"iosTeamId":"abcde12345"})", team},
      {R"({"iosTeamId":"ABCDE1234"})", team},
      {R"({"iosTeamId":"ABCDE12345"})", ""},
      {R"({"windowsBinaryName":"my-app_2"})", ""},
      {R"({"windowsBinaryName":"my app"})", binary},
      // Several malformed values: the first in the order of the checks wins.
      {R"({"windowsBinaryName":"?","iosTeamId":"x","macosBundleId":"_","iosBundleId":"_"})", ios},
      {R"({"iosTeamId":"x","windowsBinaryName":"?","androidApplicationId":"x","buildNumber":"x"})", build},
      {R"(["App", "1.0", "x"])", build},
  };
  for (const auto& c : cases) {
    auto s = project::validate(update_from(c.update));
    EXPECT_EQ(s ? "" : s.error(), c.message) << c.update;
    // A malformed value fails before anything is read: also in a folder that is no project.
    if (!c.message.empty()) {
      TempDir empty;
      auto r = project::save(empty.path().string(), update_from(c.update));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

TEST(ProjectSave, UpdateReadsObjectOrArray) {
  auto u = update_from(R"({"appName":"A","copyright":"C","unknown":5})");
  EXPECT_EQ(u.app_name, "A");
  EXPECT_EQ(u.copyright, "C");
  EXPECT_EQ(u.version_name, "");
  u = update_from(R"j(["A","1.0","2","a.b","c.d","TEAM","m.n","bin","Co","(c)"])j");
  EXPECT_EQ(u.version_name, "1.0");
  EXPECT_EQ(u.windows_binary_name, "bin");
  EXPECT_EQ(u.copyright, "(c)");
  project::ConfigUpdate bad;
  struct Case {
    std::string json, message;
  } cases[] = {
      {R"({"appName":3})", "invalid type: integer `3`, expected a string"},
      {R"({"versionName":null})", "invalid type: null, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct ConfigUpdate)"},
      {R"(["","","","","","","","","","",""])",
       "invalid length 11, expected struct ConfigUpdate with 10 elements"},
  };
  for (const auto& c : cases) {
    auto s = project::read(util::json::Json::parse(c.json), bad);
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error(), c.message);
  }
}

// Each save on a fresh copy of its fixture: the change lines, and every file's
// bytes (the golden file under fixtures/expected/CASE where the file changed,
// the fixture's own bytes everywhere else).
TEST(ProjectSave, EditsGiveTheGoldenFiles) {
  struct Case {
    std::string name, fixture, update;
    Lines lines;
  } cases[] = {
      {"kotlin_version",
       "kotlin_app",
       R"({"versionName":"2.1.0","buildNumber":"7"})",
       {"版本号 → pubspec.yaml"}},
      // The comment of the old version line goes; the build number stays.
      {"groovy_version", "groovy_app", R"({"versionName":"3.0.0"})", {"版本号 → pubspec.yaml"}},
      // No version line: one is added after the name line.
      {"bare_version", "bare_app", R"({"versionName":"1.1.0","buildNumber":"2"})", {"版本号 → pubspec.yaml"}},
      {"kotlin_name",
       "kotlin_app",
       R"({"appName":"  星河 \"Pro\" $1 \\ & <🚀>  "})",
       {"安卓应用名 → android/app/src/main/AndroidManifest.xml", "iOS 显示名称 → ios/Runner/Info.plist",
        "macOS 应用名 → macos/Runner/Configs/AppInfo.xcconfig",
        "macOS 测试宿主 → macos/Runner.xcodeproj/project.pbxproj",
        "Windows 窗口标题 → windows/runner/main.cpp", "Windows 产品名 → windows/runner/Runner.rc"}},
      // The label names a string resource: strings.xml changes, the manifest does not;
      // Info.plist has no display name yet and gets one.
      {"groovy_name",
       "groovy_app",
       R"({"appName":"Groovy $& Shop"})",
       {"安卓应用名 → android/app/src/main/res/values/strings.xml", "iOS 显示名称 → ios/Runner/Info.plist",
        "macOS 应用名 → macos/Runner/Configs/AppInfo.xcconfig",
        "macOS 测试宿主 → macos/Runner.xcodeproj/project.pbxproj"}},
      // No development team yet: a team line before every bundle identifier line.
      {"kotlin_ids",
       "kotlin_app",
       R"({"androidApplicationId":"com.acme.star_app","iosBundleId":"com.acme.star-app","iosTeamId":"ABCDE12345",)"
       R"("macosBundleId":"com.acme.star-app.mac","windowsBinaryName":"star_app",)"
       R"("companyName":"Acme \"Best\" $1 Ltd","copyright":"© 2026 Acme \\1 &"})",
       {"安卓包名 → android/app/build.gradle.kts", "iOS Bundle ID → ios/Runner.xcodeproj/project.pbxproj",
        "iOS Team ID → ios/Runner.xcodeproj/project.pbxproj",
        "macOS Bundle ID → macos/Runner/Configs/AppInfo.xcconfig",
        "macOS 测试 Bundle ID → macos/Runner.xcodeproj/project.pbxproj",
        "macOS 版权 → macos/Runner/Configs/AppInfo.xcconfig", "Windows 公司名 → windows/runner/Runner.rc",
        "Windows 版权 → windows/runner/Runner.rc", "Windows 可执行文件名 → windows/CMakeLists.txt",
        "Windows 文件信息 → windows/runner/Runner.rc"}},
      // Single quotes become double ones; quoted, unquoted and empty teams all
      // take the new one; the copyright is appended to AppInfo.xcconfig.
      {"groovy_ids",
       "groovy_app",
       R"({"androidApplicationId":"com.acme.groovy","iosBundleId":"com.acme.groovy","iosTeamId":"ZYXWV98765",)"
       R"("copyright":"(c) Acme"})",
       {"安卓包名 → android/app/build.gradle", "iOS Bundle ID → ios/Runner.xcodeproj/project.pbxproj",
        "iOS Team ID → ios/Runner.xcodeproj/project.pbxproj",
        "macOS 版权 → macos/Runner/Configs/AppInfo.xcconfig"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy(c.fixture);
    auto before = identities(copy.root);
    auto r = copy.save(c.update);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.lines);

    const fs::path golden = test::fixtures() / "expected" / c.name;
    auto expected = tree(test::fixtures() / c.fixture);
    for (const auto& [rel, text] : tree(golden)) {
      ASSERT_TRUE(expected.count(rel)) << rel;
      expected[rel] = text;
    }
    auto actual = tree(copy.root);
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [rel, text] : expected) EXPECT_EQ(actual[rel], text) << rel;

    // Files without a change line were not touched at all.
    auto after = identities(copy.root);
    for (const auto& [rel, id] : before) {
      if (!fs::exists(golden / rel)) {
        EXPECT_EQ(after[rel], id) << rel;
      }
    }
    // The same save again finds nothing to change and rewrites nothing.
    auto again = copy.save(c.update);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, Lines{});
    EXPECT_EQ(identities(copy.root), after);
  }
}

TEST(ProjectSave, EmptyUpdateChangesNothing) {
  Copy copy("kotlin_app");
  auto before = identities(copy.root);
  for (const char* update : {R"({})", R"({"buildNumber":"9"})", R"({"appName":"   "})"}) {
    auto r = copy.save(update);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Lines{}) << update;
  }
  EXPECT_EQ(identities(copy.root), before);

  TempDir empty;
  auto r = project::save(empty.path().string(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "所选目录不是 Flutter 项目（未找到 pubspec.yaml）");
}

TEST(ProjectSave, NameEditsSkipWithoutAName) {
  Copy copy("kotlin_app");
  auto r = copy.save(R"({"companyName":"Only Co"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Lines{"Windows 公司名 → windows/runner/Runner.rc"});
  EXPECT_EQ(project::rc_value(test::read_text(copy.root / "windows/runner/Runner.rc"), "ProductName"),
            "kotlin_app");
}

// The test host's path is a quoted string of the Xcode project: a quote or a
// backslash in the name is escaped there, and the next rename still finds it.
TEST(ProjectSave, TestHostStaysAQuotedString) {
  Copy copy("kotlin_app");
  const fs::path pbxproj = copy.root / "macos/Runner.xcodeproj/project.pbxproj";
  auto hosts = [&] {
    std::vector<std::string> out;
    for (const std::string& line : util::split(test::read_text(pbxproj), '\n'))
      if (line.find("TEST_HOST = ") != std::string::npos) out.push_back(std::string(util::trim(line)));
    return out;
  };
  const std::string quoted =
      R"(TEST_HOST = "$(BUILT_PRODUCTS_DIR)/A \"B\" \\ C.app/Contents/MacOS/A \"B\" \\ C";)";
  const std::string plain = R"(TEST_HOST = "$(BUILT_PRODUCTS_DIR)/Plain.app/Contents/MacOS/Plain";)";
  ASSERT_TRUE(copy.save(R"({"appName":"A \"B\" \\ C"})"));
  EXPECT_EQ(hosts(), Lines(3, quoted));
  ASSERT_TRUE(copy.save(R"({"appName":"Plain"})"));
  EXPECT_EQ(hosts(), Lines(3, plain));
}

TEST(ProjectSave, PlatformFilesThatCannotBeReadAreSkipped) {
  Copy copy("kotlin_app");
  // Runner.rc not UTF-8, main.cpp gone: the other Windows edits still run.
  std::string rc = test::read_text(copy.root / "windows/runner/Runner.rc") + "\xff";
  test::write_text(copy.root / "windows/runner/Runner.rc", rc);
  fs::remove(copy.root / "windows/runner/main.cpp");
  auto r = copy.save(R"({"appName":"New","windowsBinaryName":"new_bin","companyName":"Co"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Lines{"安卓应用名 → android/app/src/main/AndroidManifest.xml",
                       "iOS 显示名称 → ios/Runner/Info.plist",
                       "macOS 应用名 → macos/Runner/Configs/AppInfo.xcconfig",
                       "macOS 测试宿主 → macos/Runner.xcodeproj/project.pbxproj",
                       "Windows 可执行文件名 → windows/CMakeLists.txt"}));
  EXPECT_EQ(test::read_text(copy.root / "windows/runner/Runner.rc"), rc);
}

TEST(ProjectSave, ManifestWithoutLabelStaysAsItIs) {
  Copy copy("kotlin_app");
  const fs::path manifest = copy.root / "android/app/src/main/AndroidManifest.xml";
  test::write_text(manifest,
                   "<manifest>\n  <application android:name=\"x\">\n  </application>\n</manifest>\n");
  auto r = copy.save(R"({"appName":"kotlin_app"})");
  ASSERT_TRUE(r) << r.error();
  // Everything already carries that name except Info.plist, main.cpp and the manifest, which has no label.
  EXPECT_EQ(*r,
            (Lines{"iOS 显示名称 → ios/Runner/Info.plist", "Windows 窗口标题 → windows/runner/main.cpp"}));
}

// A long run of blanks after a word that is no setting costs its length,
// not its square (nor PCRE2's match limit, which would fail the save).
TEST(ProjectSave, ApplicationIdAfterALongRunOfBlanks) {
  Copy copy("kotlin_app");
  const fs::path gradle = copy.root / "android/app/build.gradle.kts";
  const std::string text = test::read_text(gradle);
  test::write_text(gradle, "// applicationId" + std::string(256 << 10, ' ') + "x\n" + text);
  auto r = copy.save(R"({"androidApplicationId":"com.example.renamed"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Lines{"安卓包名 → android/app/build.gradle.kts"}));
  EXPECT_NE(test::read_text(gradle).find("applicationId = \"com.example.renamed\""), std::string::npos);
}

// The edits keep their texts until every one has run: one that fails (its
// search gave up) leaves the files of the edits before it as they were. An
// edit sees what the edits before it made of the file, also through a link.
TEST(ProjectSave, AFailedEditLeavesTheEarlierEditsUnwritten) {
  Copy copy("kotlin_app");
  fs::create_symlink("pubspec.yaml", copy.root / "link.yaml");
  const auto before = tree(copy.root);
  const fs::path pubspec = copy.root / "pubspec.yaml", plist = copy.root / "ios/Runner/Info.plist";
  project::Edit edit(copy.root);
  auto grown = [](std::string_view t) -> Result<std::string> { return std::string(t) + "\n"; };
  ASSERT_TRUE(edit.apply("版本号", pubspec, grown));
  ASSERT_TRUE(edit.apply("版本号", copy.root / "link.yaml", grown));
  auto failed = edit.apply("iOS 显示名称", plist,
                           [](std::string_view) -> Result<std::string> { return fail("gave up"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "无法搜索文件内容 " + plist.string() + ": gave up");
  EXPECT_EQ(tree(copy.root), before);
  // Written at last, the file holds what both edits made of it.
  ASSERT_TRUE(edit.write());
  EXPECT_EQ(test::read_text(pubspec), before.at("pubspec.yaml") + "\n\n");
  EXPECT_EQ(edit.lines(), (Lines{"版本号 → pubspec.yaml", "版本号 → link.yaml"}));
}

// util::write replaces a file through a temporary file and a rename, so the
// permission bits of neither the file nor its folder would stop it when the
// tests run as root. A file-size limit makes the write itself fail for any
// user: the small pubspec is written, the larger Runner.rc is not.
TEST(ProjectSave, WriteFailureStopsTheSaveAfterEarlierFiles) {
  Copy copy("kotlin_app");
  const fs::path rc = copy.root / "windows/runner/Runner.rc";
  const std::string rc_before = test::read_text(rc);
  const std::string cmake_before = test::read_text(copy.root / "windows/CMakeLists.txt");
  ASSERT_LT(fs::file_size(copy.root / "pubspec.yaml"), 1024u);
  ASSERT_GT(rc_before.size(), 1024u);

  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto r = copy.save(R"({"versionName":"5.0.0","companyName":"Co","windowsBinaryName":"bin"})");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, prev);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入失败 " + rc.string() + ": File too large (os error 27)");
  EXPECT_NE(test::read_text(copy.root / "pubspec.yaml").find("\nversion: 5.0.0+1\n"), std::string::npos);
  EXPECT_EQ(test::read_text(rc), rc_before);
  EXPECT_EQ(test::read_text(copy.root / "windows/CMakeLists.txt"), cmake_before);
  EXPECT_EQ(fs::file_size(copy.root / "windows/runner/Runner.rc"), rc_before.size());
}

TEST(ProjectSave, BundleIdentifiers) {
  const std::string pbx =
      "PRODUCT_BUNDLE_IDENTIFIER = \"com.a.app\";\n"
      "PRODUCT_BUNDLE_IDENTIFIER = com.a.app.RunnerTests;\n"
      "PRODUCT_BUNDLE_IDENTIFIER = com.a.appExtra;\n"
      "PRODUCT_BUNDLE_IDENTIFIER = com.b.app;\n";
  EXPECT_EQ(project::replace_bundle_ids(pbx, "com.a.app", "n.$1\\x"),
            "PRODUCT_BUNDLE_IDENTIFIER = n.$1\\x;\n"
            "PRODUCT_BUNDLE_IDENTIFIER = n.$1\\x.RunnerTests;\n"
            "PRODUCT_BUNDLE_IDENTIFIER = com.a.appExtra;\n"
            "PRODUCT_BUNDLE_IDENTIFIER = com.b.app;\n");
  EXPECT_EQ(project::replace_bundle_ids(pbx, "", "n"), pbx);
}

TEST(ProjectSave, XcconfigSettings) {
  struct Case {
    std::string text, out;
  } cases[] = {
      {"A = 1\nPRODUCT_NAME = old // c\nB = 2\n", "A = 1\nPRODUCT_NAME = $& \\0\nB = 2\n"},
      {"PRODUCT_NAME=old\nPRODUCT_NAME = second\n", "PRODUCT_NAME = $& \\0\nPRODUCT_NAME = second\n"},
      {"A = 1\n\n \t\n", "A = 1\nPRODUCT_NAME = $& \\0\n"},
      {"A = 1", "A = 1\nPRODUCT_NAME = $& \\0\n"},
      {"", "\nPRODUCT_NAME = $& \\0\n"},
      {"PRODUCT_NAME_SUFFIX = x\n", "PRODUCT_NAME_SUFFIX = x\nPRODUCT_NAME = $& \\0\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project::set_xcconfig(c.text, "PRODUCT_NAME", "$& \\0"), c.out) << c.text;
}

TEST(ProjectSave, ResourceValuesAndWideStrings) {
  std::string rc =
      "VALUE \"CompanyName\", \"Old \"\"Co\"\"\" \"\\0\"\nVALUE \"CompanyName\", \"Second\" \"\\0\"\n";
  EXPECT_EQ(
      project::set_rc(rc, "CompanyName", "A \"B\" $1 \\"),
      "VALUE \"CompanyName\", \"A \"\"B\"\" $1 \\\" \"\\0\"\nVALUE \"CompanyName\", \"Second\" \"\\0\"\n");
  EXPECT_EQ(project::set_rc(rc, "ProductName", "x"), rc);

  struct Case {
    std::string name, encoded;
  } cases[] = {
      {"Plain 1", "Plain 1"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"你好", "\\u4f60\\u597d"},
      // Beyond U+FFFF one \U escape: a compiler refuses surrogate halves.
      {"é😀", "\\u00e9\\U0001f600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project::encode_cpp_wide(c.name), c.encoded);
    EXPECT_EQ(project::decode_cpp_wide(c.encoded), c.name);
  }
}

}  // namespace
