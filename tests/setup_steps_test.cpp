// The installer's shared steps and the installers that a dispatcher test
// cannot reach on this machine (a keytool is always found here; there is no
// /Applications/Xcode.app), called directly with a fake home.
#include <gtest/gtest.h>

#include "setup/install.h"
#include "setup/steps.h"
#include "support/install_env.h"
#include "util/environ.h"

namespace {

namespace fs = std::filesystem;
using test::joined;
using test::log_lines;

const std::string kIndexUrl =
    "https://storage.flutter-io.cn/flutter_infra_release/releases/releases_macos.json";

TEST(FlutterRelease, ReadsTheMirrorsIndex) {
  test::InstallEnv env;
  const std::string base = "https://storage.flutter-io.cn/flutter_infra_release/releases/";
  struct Case {
    std::optional<std::string> index;  // nothing: not on the server
    Result<std::string> want;          // "url|version|sha256"
  } cases[] = {
      {std::nullopt, fail("访问 {} 失败: curl: (22) The requested URL returned error: 404", kIndexUrl)},
      {"{not json", fail("解析 Flutter 版本列表失败: {}", "")},
      {R"({"current_release":{"beta":"b"},"releases":[]})", fail("没有找到 stable 版本")},
      {R"({"current_release":{"stable":7},"releases":[]})", fail("没有找到 stable 版本")},
      {R"({"current_release":{"stable":"s"},"releases":[]})", fail("没有找到适合本机的 Flutter 安装包")},
      {R"({"current_release":{"stable":"s"},"releases":[{"hash":"b","archive":"b.zip","sha256":"1"}]})",
       fail("没有找到适合本机的 Flutter 安装包")},
      {R"({"current_release":{"stable":"s"},"releases":[{"hash":"s","archive":5,"sha256":"1"}]})",
       fail("版本信息缺少下载地址")},
      {R"({"current_release":{"stable":"s"},"releases":[{"hash":"s","archive":"a.zip"}]})",
       fail("版本信息缺少校验值")},
      // arm64 preferred over an earlier x64 build of the same release.
      {R"({"current_release":{"stable":"s"},"releases":[
          {"hash":"b","version":"9","dart_sdk_arch":"arm64","archive":"beta.zip","sha256":"0"},
          {"hash":"s","version":"3.27.1","dart_sdk_arch":"x64","archive":"stable/x64.zip","sha256":"1"},
          {"hash":"s","version":"3.27.1","dart_sdk_arch":"arm64","archive":"stable/arm64.zip","sha256":"2"},
          {"hash":"s","version":"3.27.1","dart_sdk_arch":"arm64","archive":"stable/later.zip","sha256":"3"}]})",
       base + "stable/arm64.zip|3.27.1 (arm64)|2"},
      // Only an x64 build: that one is taken; a missing version is empty.
      {R"({"current_release":{"stable":"s"},"releases":[{"hash":"s","archive":"stable/x64.tar.xz","sha256":"1"}]})",
       base + "stable/x64.tar.xz| (arm64)|1"},
  };
  for (const auto& c : cases) {
    if (c.index) env.serve(kIndexUrl, *c.index);
    auto release = setup::flutter_release();
    Result<std::string> got =
        release ? Result<std::string>(release->url + "|" + release->version + "|" + release->checksum.hex)
                : std::unexpected(release.error());
    if (!c.want) {
      ASSERT_FALSE(got) << c.index.value_or("none");
      EXPECT_TRUE(got.error().starts_with(c.want.error())) << got.error();
    } else {
      EXPECT_EQ(got, c.want) << c.index.value_or("none");
    }
  }
}

TEST(Extract, FailuresOfTheUnpacking) {
  test::InstallEnv env;
  auto app = std::make_shared<test::RecordingApp>();
  auto job = env.job(app);
  test::write_text(env.root / "broken.tar.gz", "not an archive");
  test::write_text(env.root / "broken.zip", "not an archive");
  EXPECT_EQ(setup::extract(job, env.root / "broken.tar.gz", env.root / "out"), fail("解压失败"));
  EXPECT_EQ(setup::extract(job, env.root / "broken.zip", env.root / "out"), fail("解压失败"));
  test::write_text(env.root / "file", "x");
  auto s = setup::extract(job, env.root / "broken.tar.gz", env.root / "file" / "out");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("创建目录失败: ")) << s.error();
  auto logs = log_lines(*app);
  EXPECT_TRUE(test::in_order(
      logs, {"info 解压到 " + (env.root / "out").string(),
             "cmd $ tar -xf " + (env.root / "broken.tar.gz").string() + " -C " + (env.root / "out").string(),
             "cmd $ ditto -x -k " + (env.root / "broken.zip").string() + " " + (env.root / "out").string()}))
      << joined(logs);
}

// JDK archives as Adoptium names them, each holding a JDK home with a keytool.
struct Jdk : ::testing::Test {
  test::InstallEnv env;
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  const std::string index = "https://mirrors.tuna.tsinghua.edu.cn/Adoptium/17/jdk/aarch64/mac/";
  const std::string api =
      "https://api.adoptium.net/v3/binary/latest/17/ga/mac/aarch64/jdk/hotspot/normal/eclipse";
  const std::string assets =
      "https://api.adoptium.net/v3/assets/latest/17/"
      "hotspot?architecture=aarch64&image_type=jdk&os=mac&vendor=eclipse"
      "&heap_size=normal";

  std::string archive(const std::string& folder) {
    fs::path tree = env.root / ("jdk-" + folder);
    fs::path bin = tree / folder / "Contents" / "Home" / "bin";
    test::write_text(bin / "keytool", "#!/bin/sh\n");
    test::write_text(bin / "java", "#!/bin/sh\n");
    return test::pack(tree, ".tar.gz");
  }
  Result<setup::InstallOutcome> install() { return setup::download_jdk(env.job(app), env.scratch()); }
  fs::path jvms() { return env.home / "Library" / "Java" / "JavaVirtualMachines"; }
};

TEST_F(Jdk, TakesTheMirrorsLastArchiveInByteOrder) {
  // "17.0.9_9" sorts after "17.0.13_11" byte by byte.
  const std::string chosen = "OpenJDK17U-jdk_aarch64_mac_hotspot_17.0.9_9.tar.gz";
  std::string tar = archive("jdk-17.0.9+9");
  env.serve(index,
            "<a href=\"OpenJDK17U-jdk_aarch64_mac_hotspot_17.0.13_11.tar.gz\">…</a>\n"
            "<a href=\"OpenJDK17U-jdk_aarch64_mac_hotspot_17.0.13_11.tar.gz.sha256.txt\">…</a>\n"
            "<a href=\"" +
                chosen + "\">…</a>\n<a href=\"" + chosen +
                ".sha256.txt\">…</a>\n"
                "<a href=\"OpenJDK17U-jdk_aarch64_mac_hotspot_17.0.9_9.pkg\">…</a>\n"
                "<a href=\"OpenJDK17U-jdk_x64_mac_hotspot_17.0.99_1.tar.gz\">…</a>\n");
  env.serve(index + chosen, tar);
  env.serve(index + chosen + ".sha256.txt", test::digest(tar, "sha256sum") + "  " + chosen + "\n");

  auto got = install();
  ASSERT_TRUE(got) << got.error() << "\n" << joined(log_lines(*app));
  EXPECT_EQ(got->kind, setup::InstallOutcome::Installed);
  fs::path home = jvms() / "jdk-17.0.9+9" / "Contents" / "Home";
  EXPECT_TRUE(fs::is_regular_file(home / "bin" / "keytool"));
  EXPECT_EQ(util::own_var("JAVA_HOME"), home.string());
  EXPECT_FALSE(fs::exists(env.scratch() / "jdk17.tar.gz"));
  auto logs = log_lines(*app);
  EXPECT_TRUE(test::in_order(logs, {"info 下载 " + index + chosen, "info 解压到 " + jvms().string(),
                                    "info JDK 位置: " + home.string()}))
      << joined(logs);
  EXPECT_NE(test::read_text(env.home / ".bash_profile")
                .find("export JAVA_HOME=\"$(/usr/libexec/java_home -v 17 2>/dev/null)\"\n"),
            std::string::npos);
}

TEST_F(Jdk, FallsBackToAdoptiumWhenTheMirrorHasNone) {
  for (bool reachable : {false, true}) {
    if (reachable) env.serve(index, "<html>nothing for this machine</html>");
    std::string tar = archive("jdk-17.0.13+11");
    env.serve(api, tar);
    env.serve(assets, R"([{"binary":{"package":{"checksum":")" + test::digest(tar, "sha256sum") +
                          R"(","link":"https://github.com/x.tar.gz"}}}])");
    auto got = install();
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(fs::is_directory(jvms() / "jdk-17.0.13+11" / "Contents" / "Home" / "bin"));
    auto logs = log_lines(*app);
    EXPECT_NE(std::ranges::find(logs, "info 下载 " + api), logs.end());
    fs::remove_all(jvms());
  }
}

TEST_F(Jdk, AnArchiveThatFailsItsChecksumIsNotUnpacked) {
  const std::string chosen = "OpenJDK17U-jdk_aarch64_mac_hotspot_17.0.9_9.tar.gz";
  env.serve(index, chosen);
  env.serve(index + chosen, archive("jdk-17.0.9+9"));
  env.serve(index + chosen + ".sha256.txt", std::string(64, 'f') + "  " + chosen + "\n");
  EXPECT_EQ(install(), fail("下载的文件校验失败: jdk17.tar.gz"));
  EXPECT_FALSE(fs::exists(jvms()));
  EXPECT_FALSE(fs::exists(env.scratch() / "jdk17.tar.gz"));

  // Without a published checksum nothing is unpacked either.
  fs::remove(env.tool_log);
  env.serve(index + chosen + ".sha256.txt", "not a checksum");
  EXPECT_EQ(install(), fail("获取校验值失败: {}", index + chosen + ".sha256.txt"));
  EXPECT_FALSE(fs::exists(jvms()));
}

TEST(XcodeFirstLaunch, AnswersOfTheAdministratorPrompt) {
  const std::string script =
      "osascript -e do shell script \"xcode-select -s /Applications/Xcode.app/Contents/Developer && "
      "xcodebuild -license accept && xcodebuild -runFirstLaunch\" with administrator privileges";
  struct Case {
    std::optional<std::string> mode;  // the prompt's answer; nothing: no osascript at all
    Result<setup::InstallOutcome::Kind> want;
  } cases[] = {
      {"", setup::InstallOutcome::Installed},
      {"cancel", fail("已取消授权")},
      {"fail", fail("0:180: execution error: xcodebuild: error: license not accepted (1)")},
      {std::nullopt, fail("执行命令失败: ")},
  };
  for (const auto& c : cases) {
    test::InstallEnv env(c.mode ? std::vector<std::string>{"osascript"} : std::vector<std::string>{});
    test::ScopedEnv mode("KMB_OSASCRIPT", c.mode);
    auto app = std::make_shared<test::RecordingApp>();
    auto outcome = setup::xcode_first_launch(env.job(app));
    Result<setup::InstallOutcome::Kind> got =
        outcome ? Result<setup::InstallOutcome::Kind>(outcome->kind) : std::unexpected(outcome.error());
    if (c.want) {
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.want.error())) << got.error();
    }
    EXPECT_EQ(log_lines(*app),
              (std::vector<std::string>{
                  "info 需要管理员权限来切换到 Xcode 并接受许可协议，请在弹窗中输入开机密码"}));
    if (c.mode) {
      EXPECT_EQ(env.tool_calls(), (std::vector<std::string>{script}));
    }
  }
}

TEST(Install, UnknownItemAndScratchFolder) {
  test::InstallEnv env;
  auto app = std::make_shared<test::RecordingApp>();
  EXPECT_EQ(setup::install(env.job(app), "node"), fail("未知的安装项 node"));
  EXPECT_TRUE(fs::is_directory(env.root / "tmp" / "vellacor-setup"));
  fs::remove_all(env.root / "tmp");
  test::write_text(env.root / "tmp", "a file where the temporary folder should be");
  auto got = setup::install(env.job(app), "git");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("创建临时目录失败: ")) << got.error();
}

}  // namespace
