#include <gtest/gtest.h>
#include <sys/stat.h>

#include "signing/apply.h"
#include "signing/keystore.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kWritten = "已写入 android/key.properties";
const std::string kIgnored = "已将签名文件加入 android/.gitignore，避免泄露";
const std::string kIgnoreAll = "\nkey.properties\n**/*.jks\n**/*.keystore\n";

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// One keystore for the whole suite (alias "upload", password "secret"),
// copied into each project where a test wants it.
class ApplySigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = new test::TempDir();
    signing::KeystoreRequest r{
        (*store_ / "upload.jks").string(), "upload", "secret", 1, "JKS", "Dev", "", "", "", "", ""};
    auto made = signing::generate(r);
    ASSERT_TRUE(made) << made.error();
  }
  static void TearDownTestSuite() { delete store_; }
  static test::TempDir* store_;

  test::TempDir dir;

  // A copy of a fixture project ("groovy_app" or "kotlin_app") with the keystore at
  // `keystore` inside it; answers the keystore's path.
  std::string project(const std::string& fixture, const fs::path& keystore) {
    fs::copy(test::fixtures() / fixture, dir.path(), fs::copy_options::recursive);
    fs::create_directories((dir / keystore).parent_path());
    fs::copy_file(*store_ / "upload.jks", dir / keystore);
    return (dir / keystore).string();
  }
  std::string gradle() { return test::read_text(dir / "android/app/build.gradle"); }
};

test::TempDir* ApplySigning::store_ = nullptr;

TEST_F(ApplySigning, GroovyProjectIsPatchedOnceThenLeftAlone) {
  std::string store = project("groovy_app", "android/app/upload.jks");
  auto first = signing::apply(dir.path(), store, " upload ", "secret", "");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (Lines{kWritten, "已配置 release 签名 → android/app/build.gradle", kIgnored}));
  EXPECT_EQ(gradle(), test::read_text(test::fixtures() / "expected/groovy_signing/android/app/build.gradle"));
  EXPECT_EQ(test::read_text(dir / "android/key.properties"),
            "storePassword=secret\nkeyPassword=secret\nkeyAlias=upload\nstoreFile=upload.jks\n");
  EXPECT_EQ(test::read_text(dir / "android/.gitignore"), kIgnoreAll);

  // The second time key.properties is written again, nothing else.
  test::write_text(dir / "android/key.properties", "edited by hand\n");
  ino_t build_file = inode(dir / "android/app/build.gradle");
  auto second = signing::apply(dir.path(), store, "upload", "secret", "");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (Lines{kWritten, "android/app/build.gradle 已包含签名配置，无需修改"}));
  EXPECT_EQ(inode(dir / "android/app/build.gradle"), build_file);
  EXPECT_EQ(test::read_text(dir / "android/key.properties"),
            "storePassword=secret\nkeyPassword=secret\nkeyAlias=upload\nstoreFile=upload.jks\n");
  EXPECT_EQ(test::read_text(dir / "android/.gitignore"), kIgnoreAll);
}

TEST_F(ApplySigning, KotlinProjectWithAKeystoreOutsideTheAppFolder) {
  std::string store = project("kotlin_app", "keys/upload.jks");
  auto lines = signing::apply(dir.path(), store, "", "secret", "secret");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (Lines{kWritten, "已配置 release 签名 → android/app/build.gradle.kts", kIgnored}));
  EXPECT_EQ(test::read_text(dir / "android/app/build.gradle.kts"),
            test::read_text(test::fixtures() / "expected/kotlin_signing/android/app/build.gradle.kts"));
  // The blank alias became the keystore's first private key.
  EXPECT_EQ(test::read_text(dir / "android/key.properties"),
            "storePassword=secret\nkeyPassword=secret\nkeyAlias=upload\nstoreFile=" + store + "\n");

  auto again = signing::apply(dir.path(), store, "", "secret", "secret");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (Lines{kWritten, "android/app/build.gradle.kts 已包含签名配置，无需修改"}));
}

TEST_F(ApplySigning, FailuresBeforeWritingLeaveEveryFile) {
  std::string store = project("groovy_app", "android/app/upload.jks");
  std::string before = gradle();
  struct Case {
    std::string store, alias, password, message;
  } cases[] = {
      {store, "upload", "wrong-pass", "密钥库密码错误"},
      {store, "other", "secret", "别名不存在"},
      {(dir / "none.jks").string(), "upload", "secret", "签名文件不存在: " + (dir / "none.jks").string()},
  };
  for (const auto& c : cases) {
    auto lines = signing::apply(dir.path(), c.store, c.alias, c.password, "");
    ASSERT_FALSE(lines) << c.message;
    EXPECT_EQ(lines.error(), c.message);
  }
  EXPECT_EQ(gradle(), before);
  EXPECT_FALSE(fs::exists(dir / "android/key.properties"));
  EXPECT_FALSE(fs::exists(dir / "android/.gitignore"));

  // Without a build file the keystore is not even looked at.
  test::TempDir bare;
  auto none = signing::apply(bare.path(), (bare / "none.jks").string(), "", "x", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "项目中没有 android/app/build.gradle(.kts)");
}

TEST_F(ApplySigning, FailuresAfterKeyPropertiesKeepIt) {
  std::string store = project("groovy_app", "android/app/upload.jks");
  const std::string custom =
      "android {\n    signingConfigs {\n        release {\n            storeFile file('mine.jks')\n        "
      "}\n"
      "    }\n    buildTypes {\n    }\n}\n";
  struct Case {
    std::string text, message;
  } cases[] = {
      {custom, "检测到项目已有自定义的 release 签名配置，请手动修改 build.gradle"},
      {"android {\n}\n\xff\n",
       "读取失败 " + (dir / "android/app/build.gradle").string() + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "android/key.properties");
    test::write_text(dir / "android/app/build.gradle", c.text);
    auto lines = signing::apply(dir.path(), store, "upload", "secret", "");
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), c.message);
    EXPECT_EQ(gradle(), c.text);
    EXPECT_TRUE(fs::exists(dir / "android/key.properties"));
    EXPECT_FALSE(fs::exists(dir / "android/.gitignore"));
  }
}

TEST(KeyProperties, Values) {
  const fs::path root = "/p/app";
  struct Case {
    std::string store, store_password, key_password, want_store, want_passwords;
  } cases[] = {
      {"/p/app/android/app/upload.jks", "secret", "", "upload.jks",
       "storePassword=secret\nkeyPassword=secret\n"},
      {"/p/app/android/app/keys/up.jks", "s", "k", "keys/up.jks", "storePassword=s\nkeyPassword=k\n"},
      {"/p/app/android/apps/up.jks", "a\\b", "", "/p/app/android/apps/up.jks",
       "storePassword=a\\\\b\nkeyPassword=a\\\\b\n"},
      {"/p/app/keys/up.jks", "s", "c\\\\d", "/p/app/keys/up.jks",
       "storePassword=s\nkeyPassword=c\\\\\\\\d\n"},
      {"C:\\keys\\up.jks", "s", "k", "C:/keys/up.jks", "storePassword=s\nkeyPassword=k\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signing::key_properties(root, c.store, "up", c.store_password, c.key_password),
              c.want_passwords + "keyAlias=up\nstoreFile=" + c.want_store + "\n")
        << c.store;
}

TEST(Gitignore, AddsOnlyMissingPatterns) {
  struct Case {
    std::optional<std::string> old;
    std::string want;
    bool changed;
  } cases[] = {
      {std::nullopt, kIgnoreAll, true},
      {"", kIgnoreAll, true},
      {"build/\nkey.properties", "build/\nkey.properties\n**/*.jks\n**/*.keystore\n", true},
      {"/build\n\n\n", "/build\nkey.properties\n**/*.jks\n**/*.keystore\n", true},
      {"  key.properties \n**/*.jks\n\t**/*.keystore\n", "  key.properties \n**/*.jks\n\t**/*.keystore\n",
       false},
      {"*.jks\nkey.properties.bak\n", "*.jks\nkey.properties.bak\nkey.properties\n**/*.jks\n**/*.keystore\n",
       true},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    fs::create_directories(root / "android");
    if (c.old) test::write_text(root / "android/.gitignore", *c.old);
    Lines lines = {"before"};
    signing::ensure_gitignore(root.path(), lines);
    EXPECT_EQ(test::read_text(root / "android/.gitignore"), c.want) << c.old.value_or("(none)");
    EXPECT_EQ(lines, (c.changed ? Lines{"before", kIgnored} : Lines{"before"}));
  }

  // A .gitignore that cannot be read is left alone, quietly.
  test::TempDir root;
  fs::create_directories(root / "android/.gitignore");
  Lines lines;
  signing::ensure_gitignore(root.path(), lines);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_directory(root / "android/.gitignore"));
}

}  // namespace
