/*
 * Tests the environment report: which flutter executable is chosen from the settings path or the
 * search path, how the flutter and Dart versions come from the SDK's cache file or from running
 * the tool, where keytool and the Android SDK are found, how a probe's first line is taken, and
 * the key order of the check_env answer. The EnvCheck fixture points HOME, XDG_DATA_HOME and PATH
 * into a temporary root and clears JAVA_HOME and the Android variables. Tests call
 * util::refresh_env after placing files on the search path and before any lookup that should see
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/env_info.h"
#include "settings/flutter_bin.h"
#include "settings/settings.h"
#include "setup/locate.h"
#include "signing/keytool.h"
#include "support/harness.h"
#include "support/secret_service.h"
#include "util/shell_env.h"

namespace {

namespace fs = std::filesystem;

// Puts a /bin/sh line first and sets mode 0755 so the file can be run by its path; the search path
// case below shows that a file without the bit still counts when only located.
void write_script(const fs::path& p, const std::string& body) {
  test::write_text(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// A stand-in for the Flutter tool: `--version --machine` prints what the
// real one prints on a fresh SDK (download notes, then the version record)
// and every call is noted in `calls` beside the SDK.
void make_flutter_sdk(const fs::path& sdk) {
  // Every call appends its arguments to the calls file next to bin, so tests can count runs. Only
  // `--version --machine` prints output: two progress lines and then the JSON object that env_info
  // must find past them.
  write_script(sdk / "bin" / "flutter",
               "echo \"$*\" >> \"$(dirname \"$0\")/../calls\"\n"
               "if [ \"$1 $2\" = \"--version --machine\" ]; then\n"
               "  echo 'Downloading Dart SDK from Flutter engine abc123...'\n"
               "  echo 'Building flutter tool...'\n"
               "  cat <<'JSON'\n"
               "{\n  \"frameworkVersion\": \"3.24.5\",\n  \"channel\": \"stable\",\n"
               "  \"dartSdkVersion\": \"3.5.4\",\n  \"devToolsVersion\": \"2.37.3\"\n}\n"
               "JSON\n"
               "fi\n");
}

// A fake home, settings file, search path and no login shell, so every
// locator sees only what a test puts there.
struct EnvCheck : ::testing::Test {
  // Members are built in declaration order, so root must come before home and bin, and those
  // before the ScopedEnv members that read them.
  test::TempDir root;
  fs::path home = root / "home";
  fs::path bin = root / "bin";
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (root / "data").string()};
  test::ScopedEnv shell{"SHELL", ""};
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  test::ScopedEnv java_home{"JAVA_HOME", std::nullopt};
  test::ScopedEnv android_home{"ANDROID_HOME", std::nullopt};
  test::ScopedEnv android_root{"ANDROID_SDK_ROOT", std::nullopt};
  test::NoSessionBus no_bus;

  // The directories exist and the environment is re-read before each test body, so the PATH entry
  // and HOME point at real, empty folders.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
    util::refresh_env();
  }
  // Replaces the whole settings file with one whose only field set is flutterPath. A failed ASSERT
  // here returns only from this helper, but gtest still marks the test failed.
  void set_flutter_path(const std::string& p) {
    settings::Settings s;
    s.flutterPath = p;
    ASSERT_TRUE(settings::save(s));
  }
  // One line per run of the flutter script, holding the arguments it got.
  std::string calls(const fs::path& sdk) { return test::read_text(sdk / "calls"); }
};

// The setting may name the SDK root, its bin folder or the executable itself, and surrounding
// blanks are trimmed. A folder with no flutter gives the invalid-path error carrying the trimmed
// path. An empty setting falls back to the search path, which is still empty here, so the
// not-found message comes back.
TEST_F(EnvCheck, FlutterBinFollowsTheSettingsPathElseTheSearchPath) {
  fs::path sdk = root / "sdk";
  make_flutter_sdk(sdk);
  fs::create_directories(root / "empty");
  struct Case {
    std::string setting;
    Result<fs::path> want;
  } cases[] = {
      {sdk.string(), sdk / "bin" / "flutter"},
      {(sdk / "bin").string(), sdk / "bin" / "flutter"},
      {(sdk / "bin" / "flutter").string(), sdk / "bin" / "flutter"},
      {"  " + sdk.string() + "\t", sdk / "bin" / "flutter"},
      {" " + (root / "empty").string() + " ",
       std::unexpected("设置中的 Flutter 路径无效: " + (root / "empty").string())},
      {"", std::unexpected(std::string("未找到 Flutter SDK，请在「设置」中指定 Flutter 路径"))},
  };
  // Each case rewrites the settings file, so no case depends on the one before it.
  for (const auto& c : cases) {
    set_flutter_path(c.setting);
    EXPECT_EQ(settings::flutter_bin(), c.want) << c.setting;
  }
  // Not set: the search path; a non-executable file counts.
  test::write_text(bin / "flutter", "");
  // The last case left the setting empty, so this lookup goes to the search path and accepts an
  // empty, non-executable file.
  util::refresh_env();
  EXPECT_EQ(settings::flutter_bin(), bin / "flutter");
}

TEST_F(EnvCheck, VersionsComeFromTheCacheFileElseFromFlutterItself) {
  fs::path sdk = root / "sdk";
  make_flutter_sdk(sdk);
  set_flutter_path(sdk.string());
  fs::path cache = sdk / "bin" / "cache" / "flutter.version.json";

  // Never run yet: no cache file, the tool is asked and its noise skipped.
  auto fresh = app::env_info();
  // With no cache file yet, env_info runs the tool once and reads 3.24.5 and 3.5.4 from the JSON
  // past its progress lines.
  EXPECT_EQ(fresh.flutterPath, (sdk / "bin" / "flutter").string());
  EXPECT_EQ(fresh.flutterVersion, "3.24.5");
  EXPECT_EQ(fresh.dartVersion, "3.5.4");
  EXPECT_EQ(calls(sdk), "--version --machine\n");

  // A numeric frameworkVersion, text that is not JSON, and a JSON array each leave both versions
  // empty rather than failing.
  struct Case {
    std::string file, flutter, dart;
  } cases[] = {
      {R"({"frameworkVersion":"3.22.0","dartSdkVersion":"3.4.0"})", "3.22.0", "3.4.0"},
      {R"({"frameworkVersion":3,"channel":"beta"})", "", ""},
      {"not json {", "", ""},
      {"[1,2]", "", ""},
  };
  for (const auto& c : cases) {
    test::write_text(cache, c.file);
    auto info = app::env_info();
    EXPECT_EQ(info.flutterVersion, c.flutter) << c.file;
    EXPECT_EQ(info.dartVersion, c.dart) << c.file;
  }
  // Four more env_info calls added no run, because any cache file present stops the tool from
  // being asked.
  EXPECT_EQ(calls(sdk), "--version --machine\n");  // a cache file, readable or not, is enough
}

// The tool exits 1 and prints no JSON; its path is still reported and both versions stay empty.
TEST_F(EnvCheck, AFlutterWithoutAVersionRecordLeavesTheVersionsEmpty) {
  write_script(root / "odd" / "bin" / "flutter", "echo 'Flutter 3.24.5 • channel stable'\nexit 1\n");
  set_flutter_path((root / "odd").string());
  auto info = app::env_info();
  EXPECT_EQ(info.flutterPath, (root / "odd" / "bin" / "flutter").string());
  EXPECT_EQ(info.flutterVersion, "");
  EXPECT_EQ(info.dartVersion, "");
}

// A settings folder with no flutter in it puts the invalid-path message first among the errors and
// leaves flutterPath empty.
TEST_F(EnvCheck, ASettingsFolderWithoutFlutterIsTheFirstError) {
  fs::create_directories(root / "not-an-sdk");
  set_flutter_path((root / "not-an-sdk").string());
  auto info = app::env_info();
  EXPECT_EQ(info.flutterPath, "");
  ASSERT_FALSE(info.errors.empty());
  EXPECT_EQ(info.errors[0], "设置中的 Flutter 路径无效: " + (root / "not-an-sdk").string());
}

// JDKs in the installer's folder of each host's layout: a Mac's bundles with
// Contents/Home, plain JDK folders in ~/.jdks elsewhere. They come in the
// order of their versions: 17.0.13 is newer than 17.0.9, though its name sorts
// first byte by byte.
TEST_F(EnvCheck, KeytoolPrefersJavaHomeThenTheNewestInstalledJdk) {
  // Both host layouts are written under one home and checked with the same expected order.
  for (const setup::Host& host :
       {setup::Host{setup::Host::Mac, "arm64"}, setup::Host{setup::Host::Linux, "x86_64"}}) {
    fs::path jvms = setup::jdk_folder(host, home);
    auto jdk = [&](const char* name) { return setup::jdk_home(host, jvms / name); };
    for (const char* name : {"jdk-17.0.13+11", "jdk-17.0.9+9", "jdk-17.0.13+7"})
      test::write_text(jdk(name) / "bin" / "keytool", "");
    fs::create_directories(jdk("jdk-17.0.99+1"));  // no bin: not a JDK
    test::write_text(jvms / "stray-file", "");
    // Versions compare part by part as numbers, including the build after "+": 17.0.9+9 <
    // 17.0.13+7 < 17.0.13+11. The 17.0.99+1 folder would be the newest but is left out because it
    // has no bin, and the stray file is not a folder.
    EXPECT_EQ(setup::installed_jdks(host),
              (std::vector<fs::path>{jdk("jdk-17.0.9+9"), jdk("jdk-17.0.13+7"), jdk("jdk-17.0.13+11")}));
  }
  // keytool takes the last entry of installed_jdks for this host's layout, the highest version.
  fs::path newest =
      setup::jdk_home(setup::this_host(), setup::jdk_folder(setup::this_host(), home) / "jdk-17.0.13+11");
  EXPECT_EQ(signing::keytool(), newest / "bin" / "keytool");

  // A JAVA_HOME whose bin lacks keytool is passed over for the newest installed JDK.
  fs::create_directories(root / "jre-without-keytool" / "bin");
  {
    test::ScopedEnv java("JAVA_HOME", (root / "jre-without-keytool").string());
    EXPECT_EQ(signing::keytool(), newest / "bin" / "keytool");
  }
  // A JAVA_HOME with keytool wins over the installed JDKs, and env_info reports that same path as
  // text.
  test::write_text(root / "own-jdk" / "bin" / "keytool", "");
  test::ScopedEnv java("JAVA_HOME", (root / "own-jdk").string());
  EXPECT_EQ(signing::keytool(), root / "own-jdk" / "bin" / "keytool");
  EXPECT_EQ(app::env_info().keytool, (root / "own-jdk" / "bin" / "keytool").string());
}

// Fresh home and no JAVA_HOME, so no JDK is found and the search path is used.
TEST_F(EnvCheck, KeytoolFallsBackToTheSearchPath) {
  test::write_text(bin / "keytool", "");
  util::refresh_env();
  EXPECT_EQ(signing::keytool(), bin / "keytool");
}

// A candidate counts when it holds build-tools or platform-tools; licenses alone does not. Order:
// ANDROID_HOME, ANDROID_SDK_ROOT, ~/Library/Android/sdk, then ~/Android/Sdk. Empty or unset
// variables are skipped, and the Library folder is tried on this host too.
TEST_F(EnvCheck, AndroidSdkCandidatesInOrder) {
  fs::path env_sdk = root / "env-sdk", env_root = root / "env-root";
  fs::path library = home / "Library" / "Android" / "sdk", linux_sdk = home / "Android" / "Sdk";
  fs::path neither = root / "neither";
  fs::create_directories(env_sdk / "build-tools");
  fs::create_directories(env_root / "platform-tools");
  fs::create_directories(library / "platform-tools");
  fs::create_directories(linux_sdk / "build-tools");
  fs::create_directories(neither / "licenses");
  struct Case {
    std::optional<std::string> android_home, sdk_root;
    std::optional<fs::path> want;
  } cases[] = {
      {env_sdk.string(), env_root.string(), env_sdk},  // build-tools alone is enough
      {neither.string(), env_root.string(), env_root},
      {neither.string(), std::nullopt, library},
      {"", "", library},
  };
  for (const auto& c : cases) {
    test::ScopedEnv a("ANDROID_HOME", c.android_home);
    test::ScopedEnv r("ANDROID_SDK_ROOT", c.sdk_root);
    EXPECT_EQ(setup::find_android_sdk(), c.want) << c.android_home.value_or("-");
  }
  // With the Library folder gone the next home candidate wins; with both gone no SDK is found.
  fs::remove_all(library);
  EXPECT_EQ(setup::find_android_sdk(), linux_sdk);
  EXPECT_EQ(app::env_info().androidSdk, linux_sdk.string());
  fs::remove_all(linux_sdk);
  EXPECT_EQ(setup::find_android_sdk(), std::nullopt);
}

// first_line skips blank lines and trims the first line that is left. For example, "\n  \r\n
// 1.15.2  \r\n" gives "1.15.2". A probe that did not succeed yields "", even when it printed
// something, and so does an error result or output that is all whitespace.
TEST_F(EnvCheck, FirstLineOfAProbe) {
  // Builds a successful Result holding an Output with the given text and exit flag.
  auto output = [](std::string out, bool ok) -> Result<util::Output> {
    util::Output o;
    o.stdout = std::move(out);
    o.ok = ok;
    return o;
  };
  struct Case {
    Result<util::Output> probe;
    std::string want;
  } cases[] = {
      {output("Xcode 15.4\nBuild version 15F31d\n", true), "Xcode 15.4"},
      {output("\n  \r\n  1.15.2  \r\n", true), "1.15.2"},
      {output("1.15.2\n", false), ""},
      {output(" \n\t\n", true), ""},
      {std::unexpected(std::string("执行命令失败: No such file or directory (os error 2)")), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app::first_line(c.probe), c.want);
}

TEST_F(EnvCheck, CheckEnvAnswersTheRecordInKeyOrder) {
  // Only the Command Line Tools: xcodebuild fails. CocoaPods and Homebrew are there.
  write_script(bin / "xcodebuild",
               "echo \"xcode-select: error: tool 'xcodebuild' requires Xcode\" >&2\nexit 1\n");
  // pod prints a blank line before its version, so the reported value relies on first_line
  // skipping it.
  write_script(bin / "pod", "[ \"$1\" = --version ] && printf '\\n1.15.2\\n'\n");
  write_script(bin / "brew", "exit 0\n");
  util::refresh_env();
  test::Bridge bridge;
  auto answer = bridge.call("check_env");
  ASSERT_TRUE(answer) << answer.error();
  auto j = util::json::Record::parse(*answer);
  std::vector<std::string> keys;
  // Keys are read in the record's own order, so this check covers the order of the answer and not
  // just which keys are present.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "flutterPath", "flutterVersion", "dartVersion", "keytool",
                                            "androidSdk", "xcode", "xcodeInstalled", "cocoapods", "homebrew",
                                            "git", "visualStudio", "errors"}));
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["flutterPath"], "");
  EXPECT_EQ(j["xcode"], "");
  EXPECT_EQ(j["xcodeInstalled"], false);
  EXPECT_EQ(j["cocoapods"], "1.15.2");
  // Homebrew is reported as the path of brew, not as output from running it.
  EXPECT_EQ(j["homebrew"], (bin / "brew").string());
  EXPECT_EQ(j["git"], "");
  EXPECT_EQ(j["visualStudio"], "");
  ASSERT_GE(j["errors"].size(), 1u);
  // No flutter setting and none on the search path, so the not-found message is the first error.
  EXPECT_EQ(j["errors"][0], "未找到 Flutter SDK，请在「设置」中指定 Flutter 路径");
}

}  // namespace
