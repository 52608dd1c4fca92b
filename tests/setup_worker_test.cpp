// Installation jobs through the dispatcher, with a fake home, the local file
// server behind the curl stand-in, and the macOS stand-ins of tests/tools.
#include <gtest/gtest.h>

#include <thread>

#include "setup/items.h"
#include "support/install_env.h"
#include "util/shell_env.h"

namespace {

namespace fs = std::filesystem;
using test::item_lines;
using test::joined;
using test::log_lines;

const std::string kIndexUrl =
    "https://storage.flutter-io.cn/flutter_infra_release/releases/releases_macos.json";
const std::string kArchivePath = "stable/macos/flutter_macos_arm64_3.27.1-stable.zip";
const std::string kArchiveUrl =
    "https://storage.flutter-io.cn/flutter_infra_release/releases/" + kArchivePath;
const std::string kToolsUrl =
    "https://dl.google.com/android/repository/commandlinetools-mac-13114758_latest.zip";
const std::string kManifestUrl = "https://dl.google.com/android/repository/repository2-1.xml";

// The flutter stand-in as `dir`/flutter.
void put_flutter(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(test::source_dir() / "tests" / "tools" / "flutter", dir / "flutter");
}

const std::string kAssetsNotice =
    "stderr Flutter assets will be downloaded from https://storage.flutter-io.cn. Make sure you trust this "
    "source!";

struct Setup : ::testing::Test {
  test::InstallEnv env{{"brew", "open", "osascript", "xcodebuild"}};
  test::Bridge bridge;

  Result<std::string> start(const std::string& items) {
    return bridge.call("start_setup", "{\"items\":" + items + "}");
  }
  bool wait_done() {
    return bridge.app->wait_for([](const auto& events) {
      for (const auto& e : events)
        if (e.name == "setup:done") return true;
      return false;
    });
  }
  std::string done() {
    auto d = bridge.app->events("setup:done");
    return d.size() == 1 ? d[0].payload : "events: " + std::to_string(d.size());
  }
  std::vector<std::string> installer_lines() {
    std::vector<std::string> out;
    for (auto& l : log_lines(*bridge.app))
      if (l.starts_with("step ") || l.starts_with("ok ") || l.starts_with("warn ") || l.starts_with("error "))
        out.push_back(l);
    return out;
  }

  // A Flutter SDK archive holding the flutter stand-in, and the mirror's
  // release index for it.
  std::string serve_flutter(bool good_checksum = true) {
    fs::path tree = env.root / "flutter-sdk";
    put_flutter(tree / "flutter" / "bin");
    std::string zip = test::pack(tree, ".zip");
    std::string sha = good_checksum ? test::digest(zip, "sha256sum") : std::string(64, '0');
    env.serve(
        kIndexUrl,
        R"({"current_release":{"beta":"b","stable":"s"},"releases":[)"
        R"({"hash":"b","version":"3.28.0","dart_sdk_arch":"arm64","archive":"beta/b.zip","sha256":"x"},)"
        R"({"hash":"s","version":"3.27.1","dart_sdk_arch":"x64","archive":"stable/macos/x64.zip","sha256":"x"},)"
        R"({"hash":"s","version":"3.27.1","dart_sdk_arch":"arm64","archive":")" +
            kArchivePath + R"(","sha256":")" + sha + R"("}]})");
    env.serve(kArchiveUrl, zip);
    return zip;
  }

  // The Android command-line tools archive holding the sdkmanager stand-in,
  // and Google's manifest with its SHA-1.
  void serve_android_tools() {
    fs::path tree = env.root / "cmdline";
    fs::create_directories(tree / "cmdline-tools" / "bin");
    fs::copy_file(test::source_dir() / "tests" / "tools" / "sdkmanager",
                  tree / "cmdline-tools" / "bin" / "sdkmanager");
    std::string zip = test::pack(tree, ".zip");
    env.serve(kToolsUrl, zip);
    env.serve(kManifestUrl,
              "<sdk:sdk-repository>\n<remotePackage path=\"cmdline-tools;19.0\">\n<archives><archive>"
              "<complete><size>1</size><checksum type=\"sha1\">" +
                  std::string(40, 'a') +
                  "</checksum><url>commandlinetools-linux-13114758_latest.zip</url></complete>"
                  "</archive><archive><complete><size>1</size><checksum type=\"sha1\">" +
                  test::digest(zip, "sha1sum") +
                  "</checksum><url>commandlinetools-mac-13114758_latest.zip</url></complete>"
                  "<host-os>macosx</host-os></archive></archives></remotePackage>\n</sdk:sdk-repository>\n");
  }
};

TEST_F(Setup, RefusesAnEmptyListAndASecondJob) {
  EXPECT_EQ(start("[]"), fail("没有需要安装的项目"));
  EXPECT_TRUE(bridge.app->events().empty());
  bridge.state->busy = true;
  EXPECT_EQ(start("[\"jdk\"]"), fail("已有打包或安装任务正在进行"));
  EXPECT_TRUE(bridge.app->events().empty());
  EXPECT_FALSE(start("\"jdk\"").has_value());
}

TEST_F(Setup, WorksInTheFixedOrderEachItemOnce) {
  ASSERT_EQ(start(R"(["cocoapods","vs","jdk","bogus","jdk","git"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{
                                         "jdk running ",
                                         "jdk success 已安装，无需重复安装",
                                         "git running ",
                                         "git success 只在 Windows 上需要",
                                         "vs running ",
                                         "vs success 只在 Windows 上需要",
                                         "cocoapods running ",
                                         "cocoapods success ",
                                     }));
  EXPECT_EQ(installer_lines(), (std::vector<std::string>{
                                   "step ▶ JDK 17",
                                   "ok ✔ JDK 17：已安装，无需重复安装",
                                   "step ▶ Git",
                                   "ok ✔ Git：只在 Windows 上需要",
                                   "step ▶ Visual Studio C++ 生成工具",
                                   "ok ✔ Visual Studio C++ 生成工具：只在 Windows 上需要",
                                   "step ▶ CocoaPods",
                                   "ok ✔ CocoaPods 安装完成",
                               }))
      << joined(log_lines(*bridge.app));
  EXPECT_EQ(done(), "true");
  // The busy flag is down when "setup:done" arrives: the next job starts at once.
  EXPECT_FALSE(bridge.state->busy);
  bridge.app->clear();
  ASSERT_EQ(start(R"(["cocoapods"])"), "null");
  ASSERT_TRUE(wait_done());
  // Homebrew put `pod` on the search path; the item is now already there.
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"cocoapods running ", "cocoapods success 已安装，无需重复安装"}));
}

TEST_F(Setup, NoInstallItemStillConfiguresFlutter) {
  put_flutter(env.home / "development" / "flutter" / "bin");
  fs::create_directories(env.home / "Library" / "Android" / "sdk" / "platform-tools");
  fs::create_directories(env.home / "Library" / "Java" / "JavaVirtualMachines" / "a" / "Contents" / "Home" /
                         "bin");
  fs::create_directories(env.home / "Library" / "Java" / "JavaVirtualMachines" / "b" / "Contents" / "Home" /
                         "bin");

  ASSERT_EQ(start(R"(["nothing","JDK"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(bridge.app->events("setup:item").empty());
  EXPECT_EQ(done(), "true");
  std::string sdk = (env.home / "Library" / "Android" / "sdk").string();
  std::string jdk =
      (env.home / "Library" / "Java" / "JavaVirtualMachines" / "b" / "Contents" / "Home").string();
  auto logs = log_lines(*bridge.app);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0], "cmd $ flutter config --android-sdk=" + sdk + " --jdk-dir=" + jdk);
  // The mirror variables are set on the command.
  EXPECT_NE(std::ranges::find(logs, kAssetsNotice), logs.end()) << joined(logs);
  EXPECT_EQ(test::read_text(env.home / ".config" / "flutter" / "settings"),
            "{\"android-sdk\": \"" + sdk + "\",\"jdk-dir\": \"" + jdk + "\"}\n");
}

TEST_F(Setup, InstallsFlutterThenTheAndroidSdk) {
  test::write_text(env.home / "development" / "flutter" / "old.txt", "old");
  serve_flutter();
  serve_android_tools();
  ASSERT_EQ(start(R"(["android","flutter"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{"flutter running ", "flutter success ",
                                                               "android running ", "android success "}))
      << joined(log_lines(*bridge.app));
  EXPECT_EQ(done(), "true");

  fs::path home = env.home;
  fs::path scratch = env.root / "tmp" / "vellacor-setup";
  fs::path sdk = home / "Library" / "Android" / "sdk";
  std::vector<std::string> logs = log_lines(*bridge.app);
  EXPECT_TRUE(
      test::in_order(logs,
                     {
                         "step ▶ Flutter SDK",
                         "info Flutter 3.27.1 (arm64)",
                         "info 下载 " + kArchiveUrl,
                         "cmd $ curl -fL --retry 3 --connect-timeout 20 -# -o " +
                             (scratch / "flutter_macos_arm64_3.27.1-stable.zip").string() + " " + kArchiveUrl,
                         "info 解压到 " + (home / "development").string(),
                         "cmd $ ditto -x -k " + (scratch / "flutter_macos_arm64_3.27.1-stable.zip").string() +
                             " " + (home / "development").string(),
                         "info 首次运行 Flutter，正在下载 Dart SDK…",
                         "cmd $ flutter --disable-analytics",
                         "info Analytics reporting disabled.",
                         "cmd $ flutter --version",
                         "ok ✔ Flutter SDK 安装完成",
                         "step ▶ Android SDK",
                         "info 下载 " + kToolsUrl,
                         "info 解压到 " + (scratch / "cmdline-tools-unpack").string(),
                         "info 接受 Android SDK 许可协议…",
                         "cmd $ sdkmanager --sdk_root=" + sdk.string() + " --licenses",
                         "info All SDK package licenses accepted",
                         "cmd $ sdkmanager --sdk_root=" + sdk.string() + " platform-tools",
                         "ok ✔ Android SDK 安装完成",
                         "cmd $ flutter config --android-sdk=" + sdk.string(),
                     }))
      << joined(logs);

  // Both first runs had the mirror variables (standard error comes in its own
  // order against standard output).
  EXPECT_EQ(std::ranges::count(logs, kAssetsNotice), 3) << joined(logs);

  // The old SDK was moved aside under a time stamp, and the warning names it.
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(home / "development"))
    if (e.path().filename().string().starts_with("flutter.bak-")) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename().string().size(), std::string("flutter.bak-20261215110000").size());
  EXPECT_EQ(test::read_text(backups[0] / "old.txt"), "old");
  EXPECT_NE(std::ranges::find(logs, "warn 旧目录已备份到 " + backups[0].string()), logs.end());
  EXPECT_TRUE(fs::is_regular_file(home / "development" / "flutter" / "bin" / "flutter"));

  // Licences accepted from the fed answers, platform-tools in place, archives gone.
  EXPECT_TRUE(fs::is_regular_file(sdk / "licenses" / "android-sdk-license"));
  EXPECT_TRUE(fs::is_regular_file(sdk / "licenses" / "android-sdk-preview-license"));
  EXPECT_TRUE(fs::is_regular_file(sdk / "platform-tools" / "adb"));
  EXPECT_TRUE(fs::is_regular_file(sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager"));
  EXPECT_FALSE(fs::exists(scratch / "cmdline-tools.zip"));
  EXPECT_FALSE(fs::exists(scratch / "flutter_macos_arm64_3.27.1-stable.zip"));

  auto calls = env.tool_calls();
  EXPECT_TRUE(
      test::in_order(calls, {"flutter --disable-analytics", "flutter --version",
                             "sdkmanager --sdk_root=" + sdk.string() + " --licenses JAVA_HOME=/usr",
                             "sdkmanager --sdk_root=" + sdk.string() + " platform-tools JAVA_HOME=/usr",
                             "flutter config --android-sdk=" + sdk.string()}))
      << joined(calls);

  EXPECT_EQ(test::read_text(home / ".bash_profile"),
            "export PATH=\"" + env.bin.string() +
                ":$PATH\"\n"
                "# >>> Vellacor Flutter 环境 >>>\n"
                "export PUB_HOSTED_URL=\"https://pub.flutter-io.cn\"\n"
                "export FLUTTER_STORAGE_BASE_URL=\"https://storage.flutter-io.cn\"\n"
                "export ANDROID_HOME=\"" +
                sdk.string() +
                "\"\n"
                "export PATH=\"" +
                (sdk / "platform-tools").string() + ":" + (home / "development/flutter/bin").string() +
                ":$PATH\"\n"
                "# <<< Vellacor Flutter 环境 <<<\n");
}

TEST_F(Setup, AnAndroidSdkWithoutLicencesIsNotTakenAsInstalled) {
  fs::path sdk = env.home / "Library" / "Android" / "sdk";
  fs::create_directories(sdk / "platform-tools");
  fs::create_directories(sdk / "cmdline-tools" / "latest" / "bin");
  fs::copy_file(test::source_dir() / "tests" / "tools" / "sdkmanager",
                sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager");
  ASSERT_EQ(start(R"(["android"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{"android running ", "android success "}));
  EXPECT_TRUE(fs::is_regular_file(sdk / "licenses" / "android-sdk-license"));
  EXPECT_TRUE(env.requests().empty());

  // Now complete: a second request has nothing to do.
  bridge.app->clear();
  ASSERT_EQ(start(R"(["android"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"android running ", "android success 已安装，无需重复安装"}));
}

TEST_F(Setup, AFailedItemDoesNotStopTheNext) {
  // No release index on the mirror.
  ASSERT_EQ(start(R"(["git","flutter","xcode"])"), "null");
  ASSERT_TRUE(wait_done());
  std::string why = "访问 " + kIndexUrl + " 失败: curl: (22) The requested URL returned error: 404";
  const std::string app_store =
      "Xcode 只能从 App Store 安装（约 10GB），已为你打开 App Store。装好后回来点「配置」";
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{
                                         "flutter running ",
                                         "flutter failed " + why,
                                         "git running ",
                                         "git success 只在 Windows 上需要",
                                         "xcode running ",
                                         "xcode manual " + app_store,
                                     }));
  EXPECT_EQ(installer_lines(), (std::vector<std::string>{
                                   "step ▶ Flutter SDK",
                                   "error ✖ Flutter SDK：" + why,
                                   "step ▶ Git",
                                   "ok ✔ Git：只在 Windows 上需要",
                                   "step ▶ Xcode",
                                   "warn 👉 " + app_store,
                               }));
  EXPECT_EQ(done(), "false");
  EXPECT_EQ(env.tool_calls().back(), "open macappstore://apps.apple.com/app/id497799835");
}

TEST_F(Setup, AManualItemKeepsTheJobSuccessful) {
  ASSERT_EQ(start(R"(["xcode"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(bridge.app->events("setup:item").back().json()["status"], "manual");
  EXPECT_EQ(done(), "true");
}

TEST_F(Setup, AFlutterArchiveThatFailsItsChecksumIsNotUnpacked) {
  serve_flutter(false);
  ASSERT_EQ(start(R"(["flutter"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(
      item_lines(*bridge.app),
      (std::vector<std::string>{"flutter running ",
                                "flutter failed 下载的文件校验失败: flutter_macos_arm64_3.27.1-stable.zip"}));
  EXPECT_FALSE(fs::exists(env.home / "development"));
  EXPECT_FALSE(fs::exists(env.root / "tmp" / "vellacor-setup" / "flutter_macos_arm64_3.27.1-stable.zip"));
  EXPECT_FALSE(fs::exists(env.home / ".bash_profile") &&
               test::read_text(env.home / ".bash_profile").find("Vellacor") != std::string::npos);
}

TEST_F(Setup, CancelStopsTheDownloadAndSkipsTheRest) {
  serve_flutter();
  env.serve_silence(kArchiveUrl);
  ASSERT_EQ(start(R"(["cocoapods","android","flutter"])"), "null");
  // The download is under way once the server has the archive's request.
  auto asked = [&] {
    auto r = env.requests();
    return std::ranges::find(r, "/" + kArchiveUrl.substr(8)) != r.end();
  };
  for (int i = 0; i < 6000 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(asked()) << joined(log_lines(*bridge.app));
  EXPECT_EQ(start(R"(["git"])"), fail("已有打包或安装任务正在进行"));
  ASSERT_EQ(bridge.call("cancel_build"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{
                                         "flutter running ",
                                         "flutter failed 下载失败，请检查网络后重试",
                                         "android skipped 已取消",
                                         "cocoapods skipped 已取消",
                                     }));
  EXPECT_EQ(installer_lines(), (std::vector<std::string>{
                                   "step ▶ Flutter SDK",
                                   "error ✖ Flutter SDK：下载失败，请检查网络后重试",
                               }));
  EXPECT_EQ(done(), "false");
  for (const auto& call : env.tool_calls()) EXPECT_FALSE(call.starts_with("flutter")) << call;
}

TEST_F(Setup, CocoaPodsThroughHomebrewOnTheMirror) {
  ASSERT_EQ(start(R"(["cocoapods"])"), "null");
  ASSERT_TRUE(wait_done());
  auto calls = env.tool_calls();
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "brew install cocoapods",
                       "HOMEBREW_API_DOMAIN=https://mirrors.tuna.tsinghua.edu.cn/homebrew-bottles/api",
                       "HOMEBREW_BOTTLE_DOMAIN=https://mirrors.tuna.tsinghua.edu.cn/homebrew-bottles",
                       "HOMEBREW_BREW_GIT_REMOTE=https://mirrors.tuna.tsinghua.edu.cn/git/homebrew/brew.git",
                       "HOMEBREW_NO_AUTO_UPDATE=1",
                       "HOMEBREW_NO_INSTALL_CLEANUP=1",
                   }));
  auto logs = log_lines(*bridge.app);
  EXPECT_TRUE(test::in_order(
      logs, {"cmd $ brew install cocoapods", "info ==> Fetching cocoapods", "ok ✔ CocoaPods 安装完成"}))
      << joined(logs);
}

TEST_F(Setup, AFailingBrewInstallFailsTheItem) {
  test::ScopedEnv brew("KMB_BREW", "fail");
  ASSERT_EQ(start(R"(["cocoapods"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"cocoapods running ", "cocoapods failed brew install cocoapods 失败"}));
  auto logs = log_lines(*bridge.app);
  EXPECT_NE(std::ranges::find(logs, "stderr Error: cocoapods: Failed to download resource \"cocoapods\""),
            logs.end());
  EXPECT_EQ(done(), "false");
}

TEST_F(Setup, WithoutHomebrewATerminalInstallsIt) {
  fs::remove(env.bin / "brew");
  util::refresh_env();
  ASSERT_EQ(start(R"(["cocoapods"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{
                "cocoapods running ",
                "cocoapods manual CocoaPods 依赖 "
                "Homebrew，已在「终端」中开始安装，请按提示输入开机密码，装完点「重新检测」"}));
  const std::string m = "https://mirrors.tuna.tsinghua.edu.cn";
  EXPECT_EQ(
      test::read_text(env.tool_log),
      "osascript\t-e\ttell application \"Terminal\"\nactivate\ndo script \""
      "export HOMEBREW_API_DOMAIN=" +
          m +
          "/homebrew-bottles/api; "
          "export HOMEBREW_BOTTLE_DOMAIN=" +
          m +
          "/homebrew-bottles; "
          "export HOMEBREW_BREW_GIT_REMOTE=" +
          m +
          "/git/homebrew/brew.git; "
          "cd /tmp && rm -rf brew-install && git clone --depth=1 " +
          m +
          "/git/homebrew/install.git brew-install && "
          "/bin/bash brew-install/install.sh && "
          "eval \\\"$(/opt/homebrew/bin/brew shellenv 2>/dev/null || /usr/local/bin/brew shellenv)\\\" && "
          "brew install cocoapods && echo && echo '✅ "
          "安装完成，可以关闭这个窗口，回到Vellacor点「重新检测」'\"\n"
          "end tell\n");
  EXPECT_EQ(done(), "true");
}

TEST_F(Setup, AnUsableXcodeIsLeftAsItIs) {
  test::ScopedEnv xcode("KMB_XCODE", "ready");
  ASSERT_EQ(start(R"(["xcode"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"xcode running ", "xcode success 已安装，无需重复安装"}));
  EXPECT_EQ(env.tool_calls(), (std::vector<std::string>{"xcodebuild -version"}));
}

}  // namespace
