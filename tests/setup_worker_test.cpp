// Installation jobs, started through the dispatcher for this machine (Linux)
// and directly for a Mac, with a fake home, the real curl against the local
// HTTPS server, the real tar and unzip, and the macOS stand-ins of
// tests/tools where a Mac program runs.
#include <gtest/gtest.h>

#include <thread>

#include "app/env_info.h"
#include "setup/items.h"
#include "setup/worker.h"
#include "support/install_env.h"
#include "util/regex.h"
#include "util/shell_env.h"

namespace {

namespace fs = std::filesystem;
using test::item_lines;
using test::joined;
using test::log_lines;

// The mirror's releases folder; the release index and the SDK archive paths are appended to it, so
// the Linux index is kReleases + "releases_linux.json".
const std::string kReleases = "https://storage.flutter-io.cn/flutter_infra_release/releases/";
// The manifest that serve_android_tools answers with the command-line tools' SHA-1 checksums;
// later cases also hold it silent or make it fail.
const std::string kManifestUrl = "https://dl.google.com/android/repository/repository2-1.xml";

// The flutter stand-in as `dir`/flutter.
void put_flutter(const fs::path& dir) {
  // The parent folders are created first so copy_file has somewhere to write. overwrite_existing
  // lets put_flutter run again over the same tree, which happens when serve_flutter is called once
  // per loop iteration.
  fs::create_directories(dir);
  fs::copy_file(test::source_dir() / "tests" / "tools" / "flutter", dir / "flutter",
                fs::copy_options::overwrite_existing);
}

// The tests treat this stderr line as the sign that the storage mirror variables reached a flutter
// command, and count or look for it.
const std::string kAssetsNotice =
    "stderr Flutter assets will be downloaded from https://storage.flutter-io.cn. Make sure you trust this "
    "source!";

// What the host's downloads look like on the mirrors.
struct Downloads {
  // Decides which index entry gets the host's architecture in serve_flutter, and which tools
  // archive serve_android_tools treats as the other host's.
  setup::Host host;
  std::string index;         // the release index
  std::string archive_path;  // the SDK archive, below the releases folder
  std::string suffix;        // its kind
  std::string tools;         // the command-line tools archive
  // Relative to the home; the tests join it with env.home.
  fs::path sdk;              // where the SDK goes, in the home
  // The test appends the staging folder. On Linux only the Android zip goes through it, because
  // the Flutter tar.xz is unpacked by tar.
  std::string unzip;         // the logged unzip command, before its destination
};

// Linux: a tar.xz SDK unpacked by tar, tools unzipped with unzip, and the SDK in Android/Sdk.
const Downloads kLinuxDownloads{test::kLinux,
                                kReleases + "releases_linux.json",
                                "stable/linux/flutter_linux_3.27.1-stable.tar.xz",
                                ".tar.xz",
                                "commandlinetools-linux-13114758_latest.zip",
                                fs::path("Android") / "Sdk",
                                "cmd $ unzip -q -o /dev/fd/0 -d "};
// Mac: an arm64 zip SDK, both archives unpacked by ditto, and the SDK in Library/Android/sdk.
const Downloads kMacDownloads{test::kMac,
                              kReleases + "releases_macos.json",
                              "stable/macos/flutter_macos_arm64_3.27.1-stable.zip",
                              ".zip",
                              "commandlinetools-mac-13114758_latest.zip",
                              fs::path("Library") / "Android" / "sdk",
                              "cmd $ ditto -x -k /dev/fd/0 "};

// The home of the system's JDK, whose keytool is on the search path.
fs::path system_jdk() { return fs::canonical("/usr/bin/keytool").parent_path().parent_path(); }

// The staging folders' random part, so log lines compare.
std::vector<std::string> masked(const std::vector<std::string>& lines) {
  // Compiled once. It matches the six-character random part, so
  // "/h/development/.vellacor-unpack-a1B2c3" becomes "/h/development/.vellacor-unpack-*" and
  // compares with the patterns the tests write.
  static const util::Regex staging("\\.vellacor-unpack-[A-Za-z0-9]{6}");
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(staging.replace_all(l, ".vellacor-unpack-*").value());
  return out;
}

struct Setup : ::testing::Test {
  test::InstallEnv env{{"brew", "open", "osascript", "xcodebuild"}};
  test::Bridge bridge;

  // On this machine, through the dispatcher.
  Result<std::string> start(const std::string& items) {
    // items is JSON array text spliced into the payload as it is. The tests expect "null" when a
    // job starts, a failure for an empty list or a busy state, and no value at all when items is
    // not an array.
    return bridge.call("start_setup", "{\"items\":" + items + "}");
  }
  // For a Mac.
  Status start_mac(std::vector<std::string> items) {
    // Skips the dispatcher so the host can be test::kMac while the tests run on Linux; the Status
    // is checked with ASSERT_TRUE.
    return setup::start(bridge.app, bridge.state, std::move(items), test::kMac);
  }
  // Returns as soon as any "setup:done" event exists. The default allows 60 s; the cancel test
  // passes 20 s to show the cancel ended the transfer.
  bool wait_done(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return bridge.app->wait_for(
        [](const auto& events) {
          for (const auto& e : events)
            if (e.name == "setup:done") return true;
          return false;
        },
        timeout);
  }
  // The payload of the one "setup:done" event; the tests see "true" or "false". With zero or
  // several events it returns "events: N", so a failed comparison shows the count.
  std::string done() {
    auto d = bridge.app->events("setup:done");
    return d.size() == 1 ? d[0].payload : "events: " + std::to_string(d.size());
  }
  // Keeps only the step, ok, warn and error lines. The cmd, info and stderr lines depend on what
  // the tools print.
  std::vector<std::string> installer_lines() {
    std::vector<std::string> out;
    for (auto& l : log_lines(*bridge.app))
      if (l.starts_with("step ") || l.starts_with("ok ") || l.starts_with("warn ") || l.starts_with("error "))
        out.push_back(l);
    return out;
  }
  // True only when the profile exists and contains "Vellacor", which the environment block's
  // markers include. The tests use it to check that a failed or cancelled install wrote no block.
  bool has_block() {
    return fs::exists(env.home / ".bash_profile") &&
           test::read_text(env.home / ".bash_profile").find("Vellacor") != std::string::npos;
  }

  // A Flutter SDK archive holding the flutter stand-in, and the mirror's
  // release index for it with the given checksum (the archive's own when
  // empty).
  std::string serve_flutter(const Downloads& d, std::string sha = "") {
    // Rebuilt on every call under env.root, then packed with the host's archive suffix.
    fs::path tree = env.root / "flutter-sdk";
    put_flutter(tree / "flutter" / "bin");
    std::string archive = test::pack(tree, d.suffix);
    // An empty sha means the archive's real SHA-256. BadDownloads passes a wrong one, or the
    // digest of a replacement body.
    if (sha.empty()) sha = test::digest(archive, "sha256sum");
    // A decoy digest for the entries that must not be chosen.
    std::string other = std::string(64, '1');
    // Three releases: a beta 3.28.0 and two stable 3.27.1 entries with hash "s". Only the stable
    // entry for the host's architecture (arm64 on a Mac, x64 here) points at d.archive_path with
    // the real checksum; "stable/other.zip" is never served. A successful download therefore shows
    // the worker chose current stable and the right architecture.
    env.serve(d.index,
              R"({"current_release":{"beta":"b","stable":"s"},"releases":[)"
              R"({"hash":"b","version":"3.28.0","dart_sdk_arch":"arm64","archive":"beta/b.zip","sha256":")" +
                  other +
                  R"("},)"
                  R"({"hash":"s","version":"3.27.1","dart_sdk_arch":")" +
                  std::string(d.host.mac() ? "x64" : "arm64") +
                  R"(","archive":"stable/other.zip","sha256":")" + other +
                  R"("},)"
                  R"({"hash":"s","version":"3.27.1","dart_sdk_arch":")" +
                  std::string(d.host.mac() ? "arm64" : "x64") + R"(","archive":")" + d.archive_path +
                  R"(","sha256":")" + sha + R"("}]})");
    // Served at the same address that the worker logs after "下载".
    env.serve(kReleases + d.archive_path, archive);
    return archive;
  }

  // The Android command-line tools archive holding the sdkmanager stand-in,
  // and Google's manifest with its SHA-1 (and another host's).
  void serve_android_tools(const Downloads& d) {
    // Inside the zip, sdkmanager sits at cmdline-tools/bin. After installing, the tests expect it
    // under sdk/cmdline-tools/latest/bin.
    fs::path tree = env.root / "cmdline";
    fs::create_directories(tree / "cmdline-tools" / "bin");
    fs::copy_file(test::source_dir() / "tests" / "tools" / "sdkmanager",
                  tree / "cmdline-tools" / "bin" / "sdkmanager", fs::copy_options::overwrite_existing);
    std::string zip = test::pack(tree, ".zip");
    env.serve("https://dl.google.com/android/repository/" + d.tools, zip);
    // The other host's archive is listed with 40 'a' characters as its SHA-1, and the host's own
    // archive with the zip's real sha1sum. Choosing the wrong entry would therefore fail the
    // checksum.
    std::string other = d.host.mac() ? "commandlinetools-linux-13114758_latest.zip"
                                     : "commandlinetools-mac-13114758_latest.zip";
    // A minimal manifest with one cmdline-tools package and two archives, listed in the same order
    // as the two checksums above.
    env.serve(kManifestUrl,
              "<sdk:sdk-repository>\n<remotePackage path=\"cmdline-tools;19.0\">\n<archives><archive>"
              "<complete><size>1</size><checksum type=\"sha1\">" +
                  std::string(40, 'a') + "</checksum><url>" + other +
                  "</url></complete></archive><archive><complete><size>1</size><checksum type=\"sha1\">" +
                  test::digest(zip, "sha1sum") + "</checksum><url>" + d.tools +
                  "</url></complete></archive></archives></remotePackage>\n</sdk:sdk-repository>\n");
  }

  // Flutter, then the Android SDK, for the host.
  void installs_flutter_then_the_android_sdk(const Downloads& d) {
    // An existing SDK with a marker file, so the test can check that it is moved to a
    // flutter.bak-* folder rather than deleted.
    test::write_text(env.home / "development" / "flutter" / "old.txt", "old");
    serve_flutter(d);
    serve_android_tools(d);
    // The request lists android before flutter. The expected item lines put flutter first, so the
    // worker applies its own order.
    if (d.host.mac())
      ASSERT_TRUE(start_mac({"android", "flutter"}));
    else
      ASSERT_EQ(start(R"(["android","flutter"])"), "null");
    ASSERT_TRUE(wait_done());
    // Each item line is "name status message"; an empty message leaves the trailing space.
    EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{"flutter running ", "flutter success ",
                                                                 "android running ", "android success "}))
        << joined(log_lines(*bridge.app));
    EXPECT_EQ(done(), "true");

    fs::path home = env.home;
    fs::path development = home / "development";
    fs::path sdk = home / d.sdk;
    std::string archive_url = kReleases + d.archive_path;
    std::string tools_url = "https://dl.google.com/android/repository/" + d.tools;
    std::vector<std::string> logs = masked(log_lines(*bridge.app));
    // Only the start of curl's command is fixed: the download goes into env.tmp under a
    // "vellacor-setup-" name whose rest varies, hence the starts_with check below.
    std::string scratch_dl =
        "cmd $ curl -fL --retry 3 --connect-timeout 20 --max-time 7200 --retry-max-time 7200 "
        "--speed-limit 1024 --speed-time 60 -# -o " +
        env.tmp.string() + "/vellacor-setup-";
    // in_order only requires these lines to appear in this sequence, with any other lines between
    // them.
    EXPECT_TRUE(
        test::in_order(logs,
                       {
                           "step ▶ Flutter SDK",
                           "info Flutter 3.27.1 (" + std::string(d.host.mac() ? "arm64" : "x64") + ")",
                           "info 下载 " + archive_url,
                           "info 解压到 " + (development / ".vellacor-unpack-*").string(),
                           (d.host.mac() ? d.unzip : "cmd $ tar -xf /dev/fd/0 -C ") +
                               (development / ".vellacor-unpack-*").string(),
                           "info 首次运行 Flutter，正在下载 Dart SDK…",
                           "cmd $ flutter --disable-analytics",
                           "info Analytics reporting disabled.",
                           "cmd $ flutter --version",
                           "ok ✔ Flutter SDK 安装完成",
                           "step ▶ Android SDK",
                           "info 下载 " + tools_url,
                           "info 解压到 " + (sdk / "cmdline-tools" / ".vellacor-unpack-*").string(),
                           d.unzip + (sdk / "cmdline-tools" / ".vellacor-unpack-*").string(),
                           "info 接受 Android SDK 许可协议…",
                           "cmd $ sdkmanager --sdk_root=" + sdk.string() + " --licenses",
                           "info All SDK package licenses accepted",
                           "cmd $ sdkmanager --sdk_root=" + sdk.string() + " platform-tools",
                           "ok ✔ Android SDK 安装完成",
                           "cmd $ flutter config --android-sdk=" + sdk.string(),
                       }))
        << joined(logs);
    EXPECT_TRUE(std::ranges::any_of(logs, [&](const auto& l) { return l.starts_with(scratch_dl); }))
        << joined(logs);

    // Both first runs had the mirror variables (standard error comes in its
    // own order against standard output).
    EXPECT_EQ(std::ranges::count(logs, kAssetsNotice), 3) << joined(logs);

    // The old SDK was moved aside under a time stamp, and the warning names it.
    std::vector<fs::path> backups;
    // Collects every entry in development whose name starts with "flutter.bak-".
    for (const auto& e : fs::directory_iterator(development))
      if (e.path().filename().string().starts_with("flutter.bak-")) backups.push_back(e.path());
    // Exactly one backup: the single old SDK.
    ASSERT_EQ(backups.size(), 1u);
    // Only the length is checked because the stamp depends on the clock. "flutter.bak-" plus a
    // 14-digit stamp is 26 characters.
    EXPECT_EQ(backups[0].filename().string().size(), std::string("flutter.bak-20261215110000").size());
    EXPECT_EQ(test::read_text(backups[0] / "old.txt"), "old");
    // The warning names the full backup path.
    EXPECT_NE(std::ranges::find(logs, "warn 旧目录已备份到 " + backups[0].string()), logs.end());
    // The new SDK has taken the old folder's name.
    EXPECT_TRUE(fs::is_regular_file(development / "flutter" / "bin" / "flutter"));

    // Licences accepted from the fed answers, platform-tools in place,
    // archives and staging folders gone.
    EXPECT_TRUE(fs::is_regular_file(sdk / "licenses" / "android-sdk-license"));
    EXPECT_TRUE(fs::is_regular_file(sdk / "licenses" / "android-sdk-preview-license"));
    EXPECT_TRUE(fs::is_regular_file(sdk / "platform-tools" / "adb"));
    EXPECT_TRUE(fs::is_regular_file(sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager"));
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{});

    auto calls = env.tool_calls();
    EXPECT_TRUE(test::in_order(
        calls,
        {"flutter --disable-analytics", "flutter --version",
         "sdkmanager --sdk_root=" + sdk.string() + " --licenses JAVA_HOME=" + system_jdk().string(),
         "sdkmanager --sdk_root=" + sdk.string() + " platform-tools JAVA_HOME=" + system_jdk().string(),
         "flutter config --android-sdk=" + sdk.string()}))
        << joined(calls);

    // The whole file is compared. The env.bin PATH line comes before the block, and inside the
    // block platform-tools precede flutter/bin on PATH.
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
                  (sdk / "platform-tools").string() + ":" + (development / "flutter" / "bin").string() +
                  ":$PATH\"\n"
                  "# <<< Vellacor Flutter 环境 <<<\n");

    // The environment check finds both.
    auto info = app::env_info();
    // env_info finds flutter under development/flutter/bin, and reports the SDK written to
    // ANDROID_HOME.
    EXPECT_EQ(info.flutterPath, (development / "flutter" / "bin" / "flutter").string());
    EXPECT_EQ(info.androidSdk, sdk.string());
  }
};

// Input checks run before any job starts, so neither refusal emits an event.
TEST_F(Setup, RefusesAnEmptyListAndASecondJob) {
  EXPECT_EQ(start("[]"), fail("没有需要安装的项目"));
  EXPECT_TRUE(bridge.app->events().empty());
  // Setting busy by hand stands in for a job already running.
  bridge.state->busy = true;
  EXPECT_EQ(start("[\"jdk\"]"), fail("已有打包或安装任务正在进行"));
  EXPECT_TRUE(bridge.app->events().empty());
  // A JSON string instead of an array gives no value at all.
  EXPECT_FALSE(start("\"jdk\"").has_value());
}

// The request is out of order, has a duplicate jdk and an unknown "bogus". The items run as jdk,
// git, vs, cocoapods, with jdk once and bogus dropped.
TEST_F(Setup, OnAMacWorksInTheFixedOrderEachItemOnce) {
  ASSERT_TRUE(start_mac({"cocoapods", "vs", "jdk", "bogus", "jdk", "git"}));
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
  // An ok line joins the title and the message with "：" when there is a message, and reads "安装完成"
  // when the message is empty, as CocoaPods shows.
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
  // Clears the first job's events so done() sees only the second job's single "setup:done".
  bridge.app->clear();
  ASSERT_TRUE(start_mac({"cocoapods"}));
  ASSERT_TRUE(wait_done());
  // Homebrew put `pod` on the search path; the item is now already there.
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"cocoapods running ", "cocoapods success 已安装，无需重复安装"}));
}

// On this Linux host the order is git, xcode, cocoapods. Both Mac-only items fail without trying
// anything.
TEST_F(Setup, OnThisHostTheMacOnlyItemsFailAtOnce) {
  ASSERT_EQ(start(R"(["cocoapods","xcode","git"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{
                "git running ",
                "git success 只在 Windows 上需要",
                "xcode running ",
                "xcode failed Xcode 只能安装在 macOS 上，本机不是 Mac",
                "cocoapods running ",
                "cocoapods failed CocoaPods 和它需要的 Homebrew 只能安装在 macOS 上，本机不是 Mac",
            }));
  // One failed item makes the job report "false", even though git succeeded.
  EXPECT_EQ(done(), "false");
  // Nothing was downloaded, opened or asked.
  EXPECT_TRUE(env.requests().empty());
  EXPECT_EQ(env.tool_calls(), std::vector<std::string>{});
}

// Neither "nothing" nor "JDK" matches an item name (item names are case-sensitive here), so no
// item runs. The job still configures flutter and reports "true".
TEST_F(Setup, NoInstallItemStillConfiguresFlutter) {
  put_flutter(env.home / "development" / "flutter" / "bin");
  // The Mac SDK location, which the config line below names even on this host.
  fs::create_directories(env.home / "Library" / "Android" / "sdk" / "platform-tools");
  // The newest JDK by version, not the last name in byte order.
  fs::create_directories(env.home / ".jdks" / "jdk-17.0.13+11" / "bin");
  fs::create_directories(env.home / ".jdks" / "jdk-17.0.9+9" / "bin");

  ASSERT_EQ(start(R"(["nothing","JDK"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(bridge.app->events("setup:item").empty());
  EXPECT_EQ(done(), "true");
  std::string sdk = (env.home / "Library" / "Android" / "sdk").string();
  std::string jdk = (env.home / ".jdks" / "jdk-17.0.13+11").string();
  auto logs = log_lines(*bridge.app);
  ASSERT_FALSE(logs.empty());
  // The config command is the very first log line, and it carries both the SDK and the chosen JDK.
  EXPECT_EQ(logs[0], "cmd $ flutter config --android-sdk=" + sdk + " --jdk-dir=" + jdk);
  // The mirror variables are set on the command.
  EXPECT_NE(std::ranges::find(logs, kAssetsNotice), logs.end()) << joined(logs);
  EXPECT_EQ(test::read_text(env.home / ".config" / "flutter" / "settings"),
            "{\"android-sdk\": \"" + sdk + "\",\"jdk-dir\": \"" + jdk + "\"}\n");
}

TEST_F(Setup, InstallsFlutterThenTheAndroidSdkOnThisHost) {
  installs_flutter_then_the_android_sdk(kLinuxDownloads);
}

TEST_F(Setup, InstallsFlutterThenTheAndroidSdkOnAMac) {
  installs_flutter_then_the_android_sdk(kMacDownloads);
}

// platform-tools and sdkmanager are present but the licenses folder is missing. The item therefore
// runs instead of reporting "already installed", yet nothing is downloaded.
TEST_F(Setup, AnAndroidSdkWithoutLicencesIsNotTakenAsInstalled) {
  fs::path sdk = env.home / "Android" / "Sdk";
  fs::create_directories(sdk / "platform-tools");
  fs::create_directories(sdk / "cmdline-tools" / "latest" / "bin");
  fs::copy_file(test::source_dir() / "tests" / "tools" / "sdkmanager",
                sdk / "cmdline-tools" / "latest" / "bin" / "sdkmanager");
  ASSERT_EQ(start(R"(["android"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{"android running ", "android success "}));
  EXPECT_TRUE(fs::is_regular_file(sdk / "licenses" / "android-sdk-license"));
  // No request at all: the existing sdkmanager was reused.
  EXPECT_TRUE(env.requests().empty());

  // Now complete: a second request has nothing to do.
  bridge.app->clear();
  // With licenses written, the item now reports the already-installed message.
  ASSERT_EQ(start(R"(["android"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"android running ", "android success 已安装，无需重复安装"}));
}

// Nothing is served, so the index request gets a 404 and flutter fails. git still runs after it.
TEST_F(Setup, AFailedItemDoesNotStopTheNext) {
  // No release index on the mirror.
  ASSERT_EQ(start(R"(["git","flutter"])"), "null");
  ASSERT_TRUE(wait_done());
  // The item message is the index address followed by curl's own error.
  std::string why =
      "访问 " + kLinuxDownloads.index + " 失败: curl: (22) The requested URL returned error: 404";
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{
                                         "flutter running ",
                                         "flutter failed " + why,
                                         "git running ",
                                         "git success 只在 Windows 上需要",
                                     }));
  EXPECT_EQ(installer_lines(), (std::vector<std::string>{
                                   "step ▶ Flutter SDK",
                                   "error ✖ Flutter SDK：" + why,
                                   "step ▶ Git",
                                   "ok ✔ Git：只在 Windows 上需要",
                               }));
  // One failure makes the whole job "false".
  EXPECT_EQ(done(), "false");
}

// A missing Xcode on a Mac: the App Store page, and a message that says
// whether it opened.
TEST_F(Setup, OnAMacAManualItemKeepsTheJobSuccessful) {
  const std::string opened =
      "Xcode 只能从 App Store 安装（约 10GB），已为你打开 App Store。装好后回来点「配置」";
  const std::string not_opened =
      "Xcode 只能从 App Store 安装（约 10GB），没能打开 App Store，请自行打开 App Store 搜索 "
      "Xcode。装好后回来点「配置」";
  for (bool with_open : {true, false}) {
    if (!with_open) fs::remove(env.bin / "open");
    // Called after env.bin changes so the lookup of programs sees the removal.
    util::refresh_env();
    // Clears events so done() and item_lines see only this round.
    bridge.app->clear();
    ASSERT_TRUE(start_mac({"xcode"}));
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(
        item_lines(*bridge.app),
        (std::vector<std::string>{"xcode running ", "xcode manual " + (with_open ? opened : not_opened)}));
    EXPECT_EQ(done(), "true");
  }
  // xcodebuild -version runs in both rounds. open is recorded only in the first round, because in
  // the second it no longer exists.
  EXPECT_EQ(env.tool_calls(), (std::vector<std::string>{"xcodebuild -version",
                                                        "open macappstore://apps.apple.com/app/id497799835",
                                                        "xcodebuild -version"}));
}

// A download that is hostile or broken fails its item with a message naming
// where it came from, leaves the old SDK where it was, installs nothing and
// keeps nothing; the next try works.
TEST_F(Setup, BadDownloadsEndCleanlyAndARetryWorks) {
  const Downloads& d = kLinuxDownloads;
  const std::string url = kReleases + d.archive_path;
  // A valid archive without a flutter tree, so unpacking succeeds but no SDK is found.
  fs::path empty_tree = env.root / "empty-sdk";
  test::write_text(empty_tree / "README", "no flutter here");
  std::string no_sdk = test::pack(empty_tree, d.suffix);
  // archive nullopt keeps the good archive from serve_flutter. An empty sha keeps the archive's
  // own checksum.
  struct Case {
    std::string name;
    std::optional<test::HttpResponse> archive;  // instead of the good archive
    std::string sha;                            // instead of the archive's own
    std::string want;
  } cases[] = {
      {"wrong checksum", std::nullopt, std::string(64, 'e'),
       "下载的文件校验失败: flutter_linux_3.27.1-stable.tar.xz（" + url + "）"},
      {"cut short", test::HttpResponse::cut_short(200, "xz", 1000000), "", "下载失败，请检查网络后重试"},
      {"not there", test::HttpResponse(404, "not found"), "", "下载失败，请检查网络后重试"},
      {"not an archive", test::HttpResponse(200, "plain text"), test::digest("plain text", "sha256sum"),
       "解压失败: tar 无法解压 flutter_linux_3.27.1-stable.tar.xz"},
      {"no SDK inside", test::HttpResponse(200, no_sdk), test::digest(no_sdk, "sha256sum"),
       "解压后没有找到 Flutter SDK"},
  };
  // The old SDK stays in place across all cases; each case checks it is untouched.
  test::write_text(env.home / "development" / "flutter" / "old.txt", "old");
  for (const auto& c : cases) {
    bridge.app->clear();
    // Rewrites the index with the case's checksum. The case's own archive answer is set
    // afterwards, at the same address.
    serve_flutter(d, c.sha);
    if (c.archive) env.serve(url, *c.archive);
    ASSERT_EQ(start(R"(["flutter"])"), "null");
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(item_lines(*bridge.app),
              (std::vector<std::string>{"flutter running ", "flutter failed " + c.want}))
        << c.name;
    EXPECT_EQ(test::read_text(env.home / "development" / "flutter" / "old.txt"), "old") << c.name;
    // development still holds only the flutter folder: no backup and no staging folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(env.home / "development"), fs::directory_iterator()), 1)
        << c.name;
    EXPECT_FALSE(has_block()) << c.name;
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{}) << c.name;
  }
  // The old SDK is removed so the retry is a fresh install with nothing to back up.
  fs::remove_all(env.home / "development");
  bridge.app->clear();
  serve_flutter(d);
  ASSERT_EQ(start(R"(["flutter"])"), "null");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app), (std::vector<std::string>{"flutter running ", "flutter success "}));
  // Only the successful install writes the profile block.
  EXPECT_TRUE(has_block());
}

// A download that does not arrive whole, or a checksum record that cannot be
// fetched: the item says only "下载失败，请检查网络后重试"; the address and
// curl's own words are in the install log, once each.
TEST_F(Setup, AFailedDownloadSaysOnlyThatAndTheLogSaysWhereAndWhy) {
  const Downloads& d = kLinuxDownloads;
  const std::string tools = "https://dl.google.com/android/repository/" + d.tools;
  // Answer serves c.answer at c.url, Cancel keeps the tools archive silent and then cancels, and
  // Offline takes the whole network away.
  enum Way { Answer, Cancel, Offline };
  struct Case {
    std::string name;
    Way way;
    std::string url;  // the address that fails
    test::HttpResponse answer;
    std::string curl;  // the start of curl's words; "" when the cancel cut curl off
  } cases[] = {
      {"manifest not there", Answer, kManifestUrl, test::HttpResponse(404, "none"),
       "curl: (22) The requested URL returned error: 404"},
      {"archive not there", Answer, tools, test::HttpResponse(404, "none"),
       "curl: (22) The requested URL returned error: 404"},
      {"archive cut short", Answer, tools, test::HttpResponse::cut_short(200, "PK", 100000),
       "curl: (18) transfer closed with 99998 bytes remaining to read"},
      {"archive stopped", Cancel, tools, test::HttpResponse::silence(), ""},
      {"no network", Offline, kManifestUrl, {}, "curl: (7) Failed to connect to 127.0.0.1 port "},
  };
  for (const auto& c : cases) {
    bridge.app->clear();
    serve_android_tools(d);
    if (c.way == Offline)
      env.offline();
    else
      env.serve(c.url, c.answer);
    // Counts requests for the tools archive. The count taken before starting tells the Cancel case
    // when the download has begun.
    auto asked = [&] { return std::ranges::count(env.requests(), "/android/repository/" + d.tools); };
    const auto asked_before = asked();
    ASSERT_EQ(start(R"(["android"])"), "null");
    if (c.way == Cancel) {
      // Polls every 10 ms for up to 3000 rounds, about 30 s, until the tools request arrives, and
      // only then cancels.
      for (int i = 0; i < 3000 && asked() == asked_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(bridge.call("cancel_build"), "null");
    }
    ASSERT_TRUE(wait_done()) << c.name;
    EXPECT_EQ(item_lines(*bridge.app),
              (std::vector<std::string>{"android running ", "android failed 下载失败，请检查网络后重试"}))
        << c.name;
    EXPECT_EQ(done(), "false");
    auto logs = log_lines(*bridge.app);
    // Skips "cmd $ " lines, because curl's command line also contains the address.
    auto lines_with = [&](const std::string& text) {
      return std::ranges::count_if(
          logs, [&](const auto& l) { return !l.starts_with("cmd $ ") && l.find(text) != std::string::npos; });
    };
    // Besides curl's command line.
    EXPECT_EQ(lines_with(c.url), 1) << c.name << "\n" << joined(logs);
    if (!c.curl.empty()) {
      EXPECT_EQ(lines_with(c.curl), 1) << c.name << "\n" << joined(logs);
    }
    ASSERT_FALSE(logs.empty()) << c.name;
    // The item's error line is the last thing logged.
    EXPECT_EQ(logs.back(), "error ✖ Android SDK：下载失败，请检查网络后重试") << c.name;
    // No tools were installed in any case.
    EXPECT_FALSE(fs::exists(env.home / d.sdk / "cmdline-tools" / "latest")) << c.name;
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{}) << c.name;
  }
}

// 停止 in each phase: the running fetch, download or unpack ends at once, the
// item fails, the later ones are skipped, nothing is installed or kept.
TEST_F(Setup, ACancelInEachPhaseEndsAtOnceAndInstallsNothing) {
  const Downloads& d = kLinuxDownloads;
  const std::string url = kReleases + d.archive_path;
  // An archive big enough that unpacking takes a moment.
  fs::path tree = env.root / "big-sdk";
  put_flutter(tree / "flutter" / "bin");
  {
    std::string noise;
    std::uint64_t x = 88172645463325252ull;
    // 8 << 20 is 8388608 rounds of one byte each, about 8 MiB.
    for (int i = 0; i < 8 << 20; ++i) {
      // Three shift-and-xor steps from a fixed start, so the bytes are the same on every run.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      noise.push_back(static_cast<char>(x));
    }
    test::write_text(tree / "flutter" / "bin" / "cache" / "noise", noise);
  }
  std::string big = test::pack(tree, d.suffix);
  // held is empty only for the unpack phase, which is reached by watching the log for the tar
  // command.
  struct Case {
    std::string phase;
    std::string items;
    std::string held;               // an address that never answers; "" for the unpack
    std::vector<std::string> want;  // the first item's possible messages
  } cases[] = {
      {"index", R"(["flutter","android"])", d.index, {"访问 " + d.index + " 失败: 已取消"}},
      {"checksum", R"(["android"])", kManifestUrl, {"下载失败，请检查网络后重试"}},
      {"download", R"(["flutter","android"])", url, {"下载失败，请检查网络后重试"}},
      {"unpack",
       R"(["flutter","android"])",
       "",
       {"解压失败: tar 无法解压 flutter_linux_3.27.1-stable.tar.xz", "已取消"}},
  };
  for (const auto& c : cases) {
    bridge.app->clear();
    serve_flutter(d);
    // The big archive replaces serve_flutter's, and the index is rewritten with a single x64
    // stable entry carrying the big archive's digest.
    env.serve(url, big);
    env.serve(d.index, R"({"current_release":{"stable":"s"},"releases":[{"hash":"s","dart_sdk_arch":"x64",)"
                       R"("version":"3.27.1","archive":")" +
                           d.archive_path + R"(","sha256":")" + test::digest(big, "sha256sum") + R"("}]})");
    serve_android_tools(d);
    // The held address never answers, so the job stays in that phase until the cancel.
    if (!c.held.empty()) env.serve_silence(c.held);
    ASSERT_EQ(start(c.items), "null");
    // A held address counts as reached once it has been asked for. The unpack phase counts as
    // reached once a "cmd $ tar " line is logged.
    auto reached = [&] {
      if (!c.held.empty()) return env.asked(c.held);
      return std::ranges::any_of(log_lines(*bridge.app),
                                 [](const auto& l) { return l.starts_with("cmd $ tar "); });
    };
    // Polls every 10 ms for up to 6000 rounds, about 60 s.
    for (int i = 0; i < 6000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reached()) << c.phase << "\n" << joined(log_lines(*bridge.app));
    ASSERT_EQ(bridge.call("cancel_build"), "null");
    // Well before any time limit of the transfer would end it.
    ASSERT_TRUE(wait_done(std::chrono::seconds(20))) << c.phase;
    auto items = item_lines(*bridge.app);
    // At least the first item's running and failed lines.
    ASSERT_GE(items.size(), 2u) << c.phase;
    // Takes the first name from the JSON text. For ["flutter","android"], find('"', 2) is 9, so
    // substr(2, 7) gives "flutter".
    std::string first = c.items.substr(2, c.items.find('"', 2) - 2);
    EXPECT_TRUE(
        std::ranges::any_of(c.want, [&](const auto& m) { return items[1] == first + " failed " + m; }))
        << c.phase << ": " << items[1];
    // android is skipped only when it comes after the cancelled item; in the checksum phase it is
    // the cancelled item itself.
    if (c.items.find("android") != std::string::npos && first != "android") {
      EXPECT_EQ(items.back(), "android skipped 已取消") << c.phase;
    }
    EXPECT_EQ(done(), "false");
    // No flutter folder existed before, and none may be left.
    EXPECT_FALSE(fs::exists(env.home / "development" / "flutter")) << c.phase;
    EXPECT_FALSE(fs::exists(env.home / d.sdk / "cmdline-tools" / "latest")) << c.phase;
    EXPECT_FALSE(has_block()) << c.phase;
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{}) << c.phase;
    // No flutter command ran, since every cancel comes before Flutter is in place.
    for (const auto& call : env.tool_calls()) EXPECT_FALSE(call.starts_with("flutter")) << call;
  }
}

TEST_F(Setup, OnAMacCocoaPodsComeThroughHomebrewOnTheMirror) {
  ASSERT_TRUE(start_mac({"cocoapods"}));
  ASSERT_TRUE(wait_done());
  auto calls = env.tool_calls();
  // The install command is recorded first, then the Homebrew mirror and no-update settings passed
  // with it.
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

  // A failing `brew install` fails the item.
  test::ScopedEnv brew("KMB_BREW", "fail");
  // The first run put pod in env.bin. Removing it and refreshing stops the item from counting as
  // already installed.
  fs::remove(env.bin / "pod");
  util::refresh_env();
  bridge.app->clear();
  ASSERT_TRUE(start_mac({"cocoapods"}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"cocoapods running ", "cocoapods failed brew install cocoapods 失败"}));
  logs = log_lines(*bridge.app);
  // brew's standard error reaches the log as a stderr line.
  EXPECT_NE(std::ranges::find(logs, "stderr Error: cocoapods: Failed to download resource \"cocoapods\""),
            logs.end());
  EXPECT_EQ(done(), "false");
}

TEST_F(Setup, OnAMacAnUsableXcodeIsLeftAsItIs) {
  test::ScopedEnv xcode("KMB_XCODE", "ready");
  ASSERT_TRUE(start_mac({"xcode"}));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(item_lines(*bridge.app),
            (std::vector<std::string>{"xcode running ", "xcode success 已安装，无需重复安装"}));
  // Only the version check runs; no App Store page is opened.
  EXPECT_EQ(env.tool_calls(), (std::vector<std::string>{"xcodebuild -version"}));
}

}  // namespace
