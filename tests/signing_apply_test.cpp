#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project/gradle_code.h"
#include "project/read.h"
#include "signing/apply.h"
#include "signing/keystore.h"
#include "support/gradle_properties.h"
#include "support/harness.h"
#include "util/files.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

const std::string kWritten = "已写入 android/key.properties";
const std::string kIgnored = "已将签名文件加入 android/.gitignore，避免泄露";
const std::string kIgnoreAll = "\nkey.properties\n**/*.jks\n**/*.keystore\n";

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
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

// The file holds both passwords: only its owner may read it, whatever the
// process's file-creation mask, and a rewrite takes the others' bits away.
TEST_F(ApplySigning, KeyPropertiesIsTheOwnersAlone) {
  std::string store = project("groovy_app", "android/app/upload.jks");
  fs::path props = dir / "android/key.properties";
  mode_t old_mask = ::umask(0);
  struct Case {
    unsigned before;  // 0: no file
    unsigned after;
  } cases[] = {{0, 0600}, {0666, 0600}, {0644, 0600}, {0640, 0600}, {0600, 0600}, {0700, 0700}};
  for (const auto& c : cases) {
    fs::remove(props);
    if (c.before) {
      test::write_text(props, "old\n");
      ::chmod(props.c_str(), c.before);
    }
    auto lines = signing::apply(dir.path(), store, "upload", "secret", "");
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(mode(props), c.after) << std::oct << c.before;
  }
  ::umask(old_mask);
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

// The key file is the one the build file's loader names: the status reads
// it, wherever it lies, as Gradle does, and apply writes it. One outside the
// project's android folder, by ".." or through a linked folder, is never
// written, and the refusal leaves every file as it was.
TEST_F(ApplySigning, TheKeyFileIsTheOneTheBuildFileLoads) {
  const std::string refused = "build.gradle 读取的 key.properties 不在项目的 android 目录内，不会写入: ";
  struct Case {
    bool kotlin;
    std::string loader;      // put above the android block; "" for none
    std::string chosen;      // relative to the project; OUT is a folder beside it
    std::string read;        // the keyAlias of the file the status reads, "" for none
    std::string refused_at;  // where the file really lies when apply refuses, "" when it writes
  } cases[] = {
      {false, "", "android/key.properties", "usual", ""},
      {false, "def keystorePropertiesFile = rootProject.file('key.properties')", "android/key.properties",
       "usual", ""},
      {true, R"(val keystorePropertiesFile = rootProject.file("key.properties"))", "android/key.properties",
       "usual", ""},
      {false, R"(def keystorePropertiesFile = rootProject.file("app/key.properties"))",
       "android/app/key.properties", "app", ""},
      {false, "def keystorePropertiesFile = file('key.properties')", "android/app/key.properties", "app", ""},
      {true, R"(val keystorePropertiesFile = rootProject.file("app/key.properties"))",
       "android/app/key.properties", "app", ""},
      {true, "val keystorePropertiesFile =\n    file(\"key.properties\")", "android/app/key.properties",
       "app", ""},
      {false, "def keystorePropertiesFile = rootProject.file('ROOT/android/app/key.properties')",
       "android/app/key.properties", "app", ""},
      {false, "def keystorePropertiesFile = rootProject.file('OUT/key.properties')", "OUT/key.properties",
       "outside", "OUT/key.properties"},
      // No literal: android/key.properties, as without a loader.
      {false, "def keyFile = 'key.properties'\ndef keystorePropertiesFile = rootProject.file(keyFile)",
       "android/key.properties", "usual", ""},
      {true, R"(val keystorePropertiesFile = rootProject.file("app/" + "key.properties"))",
       "android/key.properties", "usual", ""},
      {false, R"(def keystorePropertiesFile = rootProject.file("${rootDir}/app/key.properties"))",
       "android/key.properties", "usual", ""},
      {false, "def keystorePropertiesFile = rootProject.file('../../outside/key.properties')",
       "OUT/key.properties", "outside", "OUT/key.properties"},
      // A loader in a comment is not run; a path with a control byte is no
      // literal (a NUL would cut it short and lead the write elsewhere).
      {false,
       "// def keystorePropertiesFile = file('commented.properties')\n"
       "def keystorePropertiesFile = rootProject.file('key.properties')",
       "android/key.properties", "usual", ""},
      {true, "/* val keystorePropertiesFile = file(\"key.properties\") */", "android/key.properties", "usual",
       ""},
      {false, "def keystorePropertiesFile = file('../../../made\0/../proj/android/app/key.properties')"s,
       "android/key.properties", "usual", ""},
      {false, "def keystorePropertiesFile = rootProject.file('../key.properties')", "key.properties", "top",
       "ROOT/key.properties"},
      {true, R"(val keystorePropertiesFile = file("../../android/app/key.properties"))",
       "android/app/key.properties", "app", ""},
      {false, "def keystorePropertiesFile = file('linked/key.properties')",
       "android/app/linked/key.properties", "outside", "OUT/key.properties"},
      {true, R"(val keystorePropertiesFile = file("keys/key.properties"))", "android/app/keys/key.properties",
       "", ""},
      // An android block in a comment gets no loader, a loader in a slashy
      // string names no file, and a quote in one hides no loader after it.
      {false, "/*\nandroid {\n}\n*/", "android/key.properties", "usual", ""},
      {false, "def s = /keystorePropertiesFile = rootProject.file('decoy.properties')/",
       "android/key.properties", "usual", ""},
      {false, "def q = /\"\"\"/\ndef keystorePropertiesFile = rootProject.file('app/key.properties')",
       "android/app/key.properties", "app", ""},
  };
  const std::string written =
      "storePassword=secret\nkeyPassword=secret\nkeyAlias=upload\nstoreFile=upload.jks\n";
  static const util::Regex assignment(R"re(keystorePropertiesFile\s*=(?!=))re");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader);
    test::TempDir base;
    fs::path root = base / "proj";
    fs::copy(test::fixtures() / (c.kotlin ? "kotlin_app" : "groovy_app"), root, fs::copy_options::recursive);
    fs::copy_file(*store_ / "upload.jks", root / "android/app/upload.jks");
    test::write_text(root / "android/key.properties", "keyAlias=usual\n");
    test::write_text(root / "android/app/key.properties", "keyAlias=app\n");
    test::write_text(root / "key.properties", "keyAlias=top\n");
    test::write_text(base / "outside/key.properties", "keyAlias=outside\n");
    fs::create_directory_symlink(base / "outside", root / "android/app/linked");
    auto fill = [&](std::string text, const fs::path& b) {
      return util::replace_all(util::replace_all(text, "ROOT", (b / "proj").string()), "OUT",
                               (b / "outside").string());
    };
    fs::path gradle_file = root / (c.kotlin ? "android/app/build.gradle.kts" : "android/app/build.gradle");
    std::string gradle = test::read_text(gradle_file);
    if (!c.loader.empty())
      gradle = util::replace_all(gradle, "\nandroid {", "\n" + fill(c.loader, base.path()) + "\n\nandroid {");
    test::write_text(gradle_file, gradle);

    fs::path chosen = project::key_properties_file(root).value();
    EXPECT_EQ(util::rel(root, chosen.lexically_normal()), fill(c.chosen, base.path()));
    auto status = project::load(root.string());
    ASSERT_TRUE(status && status->android);
    EXPECT_EQ(status->android->signing.key_properties, !c.read.empty());
    EXPECT_EQ(status->android->signing.key_alias, c.read);

    auto before = test::tree(base.path());
    auto lines = signing::apply(root, (root / "android/app/upload.jks").string(), "upload", "secret", "");
    if (!c.refused_at.empty()) {
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error(), refused + fill(c.refused_at, fs::canonical(base.path())));
      EXPECT_EQ(test::tree(base.path()), before);
      continue;
    }
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->front(), "已写入 " + c.chosen);
    EXPECT_EQ(test::read_text(root / c.chosen), written);
    // Nothing else is written but the build file and .gitignore.
    auto after = test::tree(base.path());
    for (const auto& [name, text] : after) {
      if (name == "proj/" + c.chosen || ("proj/" + c.chosen).starts_with(name + "/") ||
          name == "proj/" + util::rel(root, gradle_file) || name == "proj/android/.gitignore")
        continue;
      EXPECT_EQ(before[name], text) << name;
    }
    // One loader: a build file that has one gets no second.
    EXPECT_EQ(
        assignment.find_all(project::gradle_code(test::read_text(gradle_file), c.kotlin)).value().size(), 1u);
    auto applied = project::load(root.string());
    ASSERT_TRUE(applied && applied->android);
    EXPECT_EQ(util::json::dump(project::record(applied->android->signing)),
              R"({"keyProperties":true,"gradlePatched":true,"storeFile":")" +
                  (root / "android/app/upload.jks").string() +
                  R"(","storeFileExists":true,"keyAlias":"upload"})");
  }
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

// What was applied is what Gradle gets: the real JDK loads the written
// key.properties as the build file's loader does and opens the keystore with
// its values (keystores made by keytool); the project's own reading of the
// file gives the same values.
TEST(KeyProperties, GradleOpensTheKeystoreWithTheAppliedValues) {
  // The project's folder and the keystore, in a temporary folder.
  struct Case {
    std::string project, store, store_type, password;
  } cases[] = {
      {"app", "app/android/app/upload.keystore", "PKCS12", "  blanks at both ends  "},
      {"app", "app/android/app/keys/upload.keystore", "JKS", "a\\b=c:d#e!f\\"},
      {"app", "app/签名/上传 keys/upload.keystore", "JKS", " 密码 pässwörd"},
      // A backslash is an ordinary character of a file name on this system.
      {"back\\slash app", "back\\slash app/android/app/upload.keystore", "PKCS12", "secret"},
      {"app", "app/android/app/up\\load.keystore", "PKCS12", "secret"},
      {"app", "outside\\keys/upload.keystore", "JKS", "secret"},
  };
  // Also where no locale says UTF-8: the JDK then reads keytool's password
  // variable in ASCII unless told otherwise.
  test::ScopedEnv lang("LANG", std::nullopt);
  test::ScopedEnv all("LC_ALL", std::nullopt);
  std::vector<std::unique_ptr<test::TempDir>> roots;
  std::vector<std::pair<fs::path, fs::path>> files;
  for (const auto& c : cases) {
    const test::TempDir& dir = *roots.emplace_back(std::make_unique<test::TempDir>());
    const fs::path root = dir / c.project;
    fs::copy(test::fixtures() / "groovy_app", root, fs::copy_options::recursive);
    fs::path store = dir / c.store;
    fs::create_directories(store.parent_path());
    util::Command keytool("keytool");
    keytool.arg_list({"-genkeypair", "-keystore",      store.string(), "-storetype",
                      c.store_type,  "-alias",         "upload",       "-keyalg",
                      "RSA",         "-keysize",       "2048",         "-validity",
                      "10",          "-storepass:env", "PASS",         "-keypass:env",
                      "PASS",        "-dname",         "CN=Dev",       "-noprompt"});
    keytool.set_env("PASS", c.password).set_env("LC_ALL", "C.UTF-8");
    keytool.in = util::Stdio::null;
    auto made = util::exec(std::move(keytool), test::kToolDeadline);
    ASSERT_TRUE(made && made->ok) << c.password << ": " << (made ? made->stderr : made.error());

    auto lines = signing::apply(root, store.string(), "upload", c.password, "");
    ASSERT_TRUE(lines) << c.password << ": " << lines.error();
    files.emplace_back(root / "android/key.properties", root / "android/app");
    auto ours = project::read_key_properties(root);
    ASSERT_TRUE(ours && *ours);
    EXPECT_EQ(**ours,
              (std::map<std::string, std::string>{{"storePassword", c.password},
                                                  {"keyPassword", c.password},
                                                  {"keyAlias", "upload"},
                                                  {"storeFile", util::rel(root / "android/app", store)}}));
    auto info = project::load(root.string());
    ASSERT_TRUE(info && info->android);
    EXPECT_TRUE(info->android->signing.store_file_exists) << info->android->signing.store_file;
    EXPECT_EQ(fs::path(info->android->signing.store_file).lexically_normal(), store.lexically_normal());
  }
  auto opened = test::java_open_keystores(files);
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(opened[i], "opened upload") << cases[i].password << "\n" << test::read_text(files[i].first);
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
      // A backslash is a character of a name here: it stays, escaped as the format wants.
      {"C:\\keys\\up.jks", "s", "k", "C:\\\\keys\\\\up.jks", "storePassword=s\nkeyPassword=k\n"},
      // What java.util.Properties would not read back as written is escaped.
      {"/p/app/android/app/密钥/上传.jks", " lead", "trail ", "\\u5BC6\\u94A5/\\u4E0A\\u4F20.jks",
       "storePassword=\\ lead\nkeyPassword=trail \n"},
      {"/p/app/android/app/up.jks", "pässwörd", "a\nb", "up.jks",
       "storePassword=p\\u00E4ssw\\u00F6rd\nkeyPassword=a\\nb\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signing::key_properties(root, c.store, "up", c.store_password, c.key_password),
              c.want_passwords + "keyAlias=up\nstoreFile=" + c.want_store + "\n")
        << c.store;
  EXPECT_EQ(signing::key_properties(root, "/k.jks", "a\\b", "s", "").value_or(""),
            "storePassword=s\nkeyPassword=s\nkeyAlias=a\\\\b\nstoreFile=/k.jks\n");
  EXPECT_EQ(signing::key_properties(root, "/k.jks", "up", "bad\xff", "").error(),
            "无法写入 android/key.properties：storePassword 不是有效的 UTF-8 文本");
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
