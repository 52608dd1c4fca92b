// The installer's shared steps, and the installers that a dispatcher test
// cannot reach on this machine (a keytool is always found here), called
// directly with a fake home, for a Mac and for Linux: the real curl against
// the local HTTPS server, the real tar and unzip, the macOS stand-ins of
// tests/tools where a Mac program runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/env_info.h"
#include "setup/install.h"
#include "setup/locate.h"
#include "setup/private_dir.h"
#include "setup/steps.h"
#include "signing/keytool.h"
#include "support/install_env.h"
#include "util/environ.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test::joined;
using test::kLinux;
using test::kLinuxArm;
using test::kMac;
using test::log_lines;

// Base of the mirror's release files: the per-OS index and every archive path it names are under
// it.
const std::string kReleases = "https://storage.flutter-io.cn/flutter_infra_release/releases/";

// env provides the fake home, scratch and temporary folders, the local HTTPS server and the tool
// folder; app records each log line; job ties them together with a fresh build state.
struct Steps : ::testing::Test {
  test::InstallEnv env;
  std::shared_ptr<test::RecordingApp> app = std::make_shared<test::RecordingApp>();
  builder::Job job = env.job(app);

  // The bytes written to `name` in the scratch folder and checked.
  setup::CheckedArchive checked(const std::string& name, const std::string& bytes) {
    // The expected digest comes from the system's sha256sum, not from the code under test; a
    // failed verify fails the test before the value is moved out.
    test::write_text(env.scratch() / name, bytes);
    auto c = setup::verify(env.scratch() / name, {"sha256", test::digest(bytes, "sha256sum")});
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  std::string tree_archive(const std::string& file, const std::string& text, const std::string& suffix) {
    // The tree folder is named after the text, so each archive packs its own tree.
    fs::path tree = env.root / ("tree-" + text);
    test::write_text(tree / file, text);
    return test::pack(tree, suffix);
  }
};

TEST_F(Steps, FlutterReleaseReadsTheHostsIndex) {
  const std::string sha(64, 'a');
  // Builds one release entry; an empty arch leaves out dart_sdk_arch, as older indexes did.
  auto entry = [&](std::string hash, std::string arch, std::string archive) {
    std::string a = arch.empty() ? "" : R"(,"dart_sdk_arch":")" + arch + "\"";
    return R"({"hash":")" + hash + R"(","version":"3.27.1")" + a + R"(,"archive":")" + archive +
           R"(","sha256":")" + sha + "\"}";
  };
  auto index = [](std::string releases) {
    return R"({"current_release":{"beta":"b","stable":"s"},"releases":[)" + releases + "]}";
  };
  // Three entries: a beta for arm64, then stable builds for x64 and arm64, with the x64 build
  // listed first.
  const std::string both = index(entry("b", "arm64", "beta.zip") + "," + entry("s", "x64", "stable/x64.zip") +
                                 "," + entry("s", "arm64", "stable/arm64.zip"));
  struct Case {
    setup::Host host;
    std::optional<std::string> index;  // nothing: not on the server
    // Compared as one string, or by the error's start when it fails.
    Result<std::string> want;          // "url|version"
  } cases[] = {
      {kMac, std::nullopt,
       fail("访问 {}releases_macos.json 失败: curl: (22) The requested URL returned error: 404", kReleases)},
      {kLinux, std::nullopt,
       fail("访问 {}releases_linux.json 失败: curl: (22) The requested URL returned error: 404", kReleases)},
      {kLinux, "{not json", fail("解析 Flutter 版本列表失败: ")},
      {kLinux, R"({"current_release":{"beta":"b"},"releases":[]})", fail("没有找到 stable 版本")},
      {kLinux, R"({"current_release":{"stable":7},"releases":[]})", fail("没有找到 stable 版本")},
      {kLinux, index(""), fail("没有找到适合本机的 Flutter 安装包")},
      {kLinux, index(entry("b", "x64", "b.tar.xz")), fail("没有找到适合本机的 Flutter 安装包")},
      {kLinux, index(R"({"hash":"s","archive":5})"), fail("版本信息缺少下载地址")},
      {kLinux, index(R"({"hash":"s","archive":"a.tar.xz","sha256":"12"})"), fail("版本信息缺少校验值")},
      // The address stays on the mirror and names a plain file.
      {kLinux, index(entry("s", "x64", "../../elsewhere/a.tar.xz")), fail("版本信息中的下载地址无效")},
      {kLinux, index(entry("s", "x64", "stable/linux/")), fail("版本信息中的下载地址无效")},
      {kLinux, index(entry("s", "x64", "a b.tar.xz")), fail("版本信息中的下载地址无效")},
      // A Mac prefers arm64 over an earlier x64 build; an x64 one alone is taken.
      {kMac, both, kReleases + "stable/arm64.zip|3.27.1 (arm64)"},
      {kMac, index(entry("s", "x64", "stable/x64.zip")), kReleases + "stable/x64.zip|3.27.1 (arm64)"},
      // Linux takes the build for its processor, and nothing else.
      {kLinux, both, kReleases + "stable/x64.zip|3.27.1 (x64)"},
      {kLinuxArm, both, kReleases + "stable/arm64.zip|3.27.1 (arm64)"},
      {kLinuxArm, index(entry("s", "x64", "stable/x64.zip")), fail("没有找到适合本机的 Flutter 安装包")},
      // Indexes before the field listed x64 builds only.
      {kLinux, index(entry("s", "", "stable/linux/old.tar.xz")),
       kReleases + "stable/linux/old.tar.xz|3.27.1 (x64)"},
  };
  for (const auto& c : cases) {
    // Each host reads its own index name; a case without an index gets a 404 from the server.
    std::string url = kReleases + (c.host.mac() ? "releases_macos.json" : "releases_linux.json");
    env.serve(url, c.index ? test::HttpResponse(200, *c.index) : test::HttpResponse(404, "not found"));
    auto release = setup::flutter_release(job, c.host);
    // The release is reduced to "url|version" so success and failure compare as one value.
    Result<std::string> got = release ? Result<std::string>(release->url + "|" + release->version)
                                      : std::unexpected(release.error());
    std::string what = c.host.machine + " " + c.index.value_or("none");
    if (!c.want) {
      ASSERT_FALSE(got) << what << ": " << *got;
      EXPECT_TRUE(got.error().starts_with(c.want.error())) << what << ": " << got.error();
    } else {
      EXPECT_EQ(got, c.want) << what;
      // The hash from the index is passed through unchanged.
      EXPECT_EQ(release->checksum.hex, sha);
    }
  }
}

TEST_F(Steps, ExtractUsesTheHostsProgramsAndNamesThemOnFailure) {
  std::string tar = tree_archive("a/file", "from tar", ".tar.xz");
  std::string zip = tree_archive("a/file", "from zip", ".zip");
  struct Case {
    setup::Host host;
    std::string name, bytes;
    Result<std::string> want;  // the unpacked file's text
    // The logged commands read the archive from /dev/fd/0, standard input, rather than by its
    // path.
    std::string command;       // the logged command, "{dest}" for the folder
  } cases[] = {
      {kLinux, "a.tar.xz", tar, "from tar", "cmd $ tar -xf /dev/fd/0 -C {dest}"},
      {kLinux, "a.zip", zip, "from zip", "cmd $ unzip -q -o /dev/fd/0 -d {dest}"},
      {kMac, "a.zip", zip, "from zip", "cmd $ ditto -x -k /dev/fd/0 {dest}"},
      {kLinux, "broken.tar.gz", "not an archive", fail("解压失败: tar 无法解压 broken.tar.gz"), ""},
      {kLinux, "broken.zip", "not an archive", fail("解压失败: unzip 无法解压 broken.zip"), ""},
      {kMac, "broken.zip", "not an archive", fail("解压失败: ditto 无法解压 broken.zip"), ""},
  };
  // A new destination per case, so no case sees another's files.
  int n = 0;
  for (const auto& c : cases) {
    fs::path dest = env.root / ("out" + std::to_string(n++));
    app->clear();
    auto s = setup::extract(job, checked(c.name, c.bytes), dest, c.host);
    if (!c.want) {
      // A broken archive fails with a message naming the program and the file.
      EXPECT_EQ(s, std::unexpected(c.want.error())) << c.name;
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(test::read_text(dest / "a" / "file"), *c.want);
    // The "unpack to" line and then the exact command must appear in the log in that order.
    EXPECT_TRUE(test::in_order(log_lines(*app), {"info 解压到 " + dest.string(),
                                                 util::replace_all(c.command, "{dest}", dest.string())}))
        << joined(log_lines(*app));
  }

  // A program that is not there, and a destination that cannot be made.
  fs::remove(env.bin / "ditto");
  test::ScopedEnv path("PATH", env.bin.string());
  util::refresh_env();
  // A plain file at "file" means "file/out" cannot be made.
  test::write_text(env.root / "file", "x");
  auto missing = setup::extract(job, checked("a.zip", zip), env.root / "none", kMac);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("解压失败: ditto: 启动命令失败: ")) << missing.error();
  auto no_dest = setup::extract(job, checked("a.zip", zip), env.root / "file" / "out", kLinux);
  ASSERT_FALSE(no_dest);
  EXPECT_TRUE(no_dest.error().starts_with("创建目录失败: ")) << no_dest.error();
}

// What is unpacked is what was checked: an archive renamed over the checked
// one after the check changes nothing.
TEST_F(Steps, AnArchiveSwappedAfterItsCheckIsNotUnpacked) {
  // Two archives with the same layout and different contents.
  std::string good = tree_archive("jdk/bin/keytool", "checked", ".tar.gz");
  std::string planted = tree_archive("jdk/bin/keytool", "planted", ".tar.gz");
  auto archive = checked("jdk17.tar.gz", good);
  test::write_text(env.root / "planted.tar.gz", planted);
  // The planted archive is renamed over the checked name after verify has run.
  fs::rename(env.root / "planted.tar.gz", env.scratch() / "jdk17.tar.gz");
  ASSERT_TRUE(setup::extract(job, archive, env.root / "out", kLinux));
  // The unpacked file holds the checked contents, not the planted ones.
  EXPECT_EQ(test::read_text(env.root / "out" / "jdk" / "bin" / "keytool"), "checked");

  // A file that does not match is refused and deleted; so is a link.
  test::write_text(env.scratch() / "other.tar.gz", planted);
  // A file whose digest does not match is refused with its name and deleted.
  EXPECT_EQ(
      setup::verify(env.scratch() / "other.tar.gz", {"sha256", test::digest(good, "sha256sum")}).error(),
      "下载的文件校验失败: other.tar.gz");
  EXPECT_FALSE(fs::exists(env.scratch() / "other.tar.gz"));
  fs::create_symlink(env.root / "planted.tar.gz", env.scratch() / "link.tar.gz");
  test::write_text(env.root / "planted.tar.gz", good);
  // The link's target has the matching contents, yet verify still refuses the link.
  EXPECT_FALSE(setup::verify(env.scratch() / "link.tar.gz", {"sha256", test::digest(good, "sha256sum")}));
}

TEST_F(Steps, PrivateFoldersAreFreshAndOnlyTheUsers) {
  // A folder of the old fixed name, open to everybody, and a link: never used.
  fs::create_directories(env.tmp / "vellacor-setup");
  ::chmod((env.tmp / "vellacor-setup").c_str(), 0777);
  fs::path first;
  {
    // Two folders made with the same prefix get different paths.
    auto a = setup::PrivateDir::make(env.tmp, "vellacor-setup-");
    auto b = setup::PrivateDir::make(env.tmp, "vellacor-setup-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    struct stat st {};
    // lstat, so a link in place of the folder would fail S_ISDIR.
    ASSERT_EQ(::lstat(a->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter, and the owner is the current effective user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // A file is left inside so the test shows that the folder goes even when it is not empty.
    test::write_text(*a / "archive", "partial");
    first = a->path();
  }
  // Leaving the scope removes the folder along with its contents.
  EXPECT_FALSE(fs::exists(first));
  // A parent that does not exist makes creation fail.
  EXPECT_FALSE(setup::PrivateDir::make(env.root / "missing", "x-"));
}

TEST_F(Steps, EveryTransferHasATimeLimit) {
  const std::string page = "https://mirrors.tuna.tsinghua.edu.cn/Adoptium/17/jdk/x64/linux/";
  const std::string file = page + "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz";
  // The three limits show up in the logged curl command as the connect timeout, the total and
  // retry time, and the stall time.
  const setup::Limits quick{2, 2, 1};
  // The server accepts the request and never answers, so curl ends with its time-out code 28.
  env.serve_silence(page);
  auto body = setup::fetch(job, page, quick);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("访问 " + page + " 失败: curl: (28) ")) << body.error();

  // A download that stalls halfway and one that is cut short: nothing stays.
  fs::path dest = env.scratch() / "jdk17.tar.gz";
  // One response stops after part of its body, the other ends before the promised length; both
  // must end in the same plain message.
  for (auto response : {test::HttpResponse::stall_after(200, std::string(100000, 'x'), 50000),
                        test::HttpResponse::cut_short(200, std::string(50000, 'x'), 100000)}) {
    env.serve(file, response);
    EXPECT_EQ(setup::download(job, file, dest, quick), fail("下载失败，请检查网络后重试"));
    // A partial download is never left at the destination.
    EXPECT_FALSE(fs::exists(dest));
  }
  auto logs = log_lines(*app);
  EXPECT_TRUE(
      test::in_order(logs, {"info 下载 " + file,
                            "cmd $ curl -fL --retry 3 --connect-timeout 2 --max-time 2 --retry-max-time 2 "
                            "--speed-limit 1024 --speed-time 1 -# -o " +
                                dest.string() + " " + file}))
      << joined(logs);
  // curl's own reason reaches the log (after its progress bar, on the same line).
  EXPECT_TRUE(std::ranges::any_of(logs, [](const auto& l) {
    // curl's own reason follows its progress bar on the same stderr line, so the line is searched
    // rather than matched from its start.
    return l.starts_with("stderr ") && l.find("curl: (18) ") != std::string::npos;
  })) << joined(logs);
}

TEST_F(Steps, NothingStartsAfterACancel) {
  // The job is cancelled before any step starts.
  builder::cancel(*job.state);
  const std::string url = "https://dl.google.com/android/repository/repository2-1.xml";
  env.serve(url, "<sdk/>");
  EXPECT_EQ(setup::fetch(job, url), fail("访问 {} 失败: 已取消", url));
  EXPECT_EQ(setup::download(job, url, env.scratch() / "x"), fail("已取消"));
  // Neither call reaches the server or logs anything.
  EXPECT_TRUE(env.requests().empty());
  EXPECT_TRUE(app->events().empty());
}

// JDK archives as Adoptium names them, each holding a JDK home with a keytool
// in the host's layout, and the API's records of their checksums.
struct Jdk : Steps {
  // host, plus the processor and OS words used in the mirror's paths and file names.
  struct Layout {
    setup::Host host;
    std::string arch, os;
  };
  std::string index(const Layout& l) {
    // The mirror's listing page for one processor and OS.
    return "https://mirrors.tuna.tsinghua.edu.cn/Adoptium/17/jdk/" + l.arch + "/" + l.os + "/";
  }
  std::string query(const Layout& l) {
    // The query that picks a normal-heap JDK for that processor and OS.
    return "architecture=" + l.arch + "&heap_size=normal&image_type=jdk&os=" + l.os;
  }
  std::string release_record(const Layout& l, const std::string& release) {
    // The release name's "+" is written as "%2B" in the address.
    return "https://api.adoptium.net/v3/assets/release_name/eclipse/" +
           util::replace_all(release, "+", "%2B") + "?" + query(l) + "&project=jdk";
  }
  std::string archive(const Layout& l, const std::string& folder) {
    // jdk_home gives where keytool and java sit inside the folder for this host's layout.
    fs::path tree = env.root / ("jdk-" + folder + l.os);
    fs::path bin = setup::jdk_home(l.host, tree / folder) / "bin";
    test::write_text(bin / "keytool", "#!/bin/sh\n");
    test::write_text(bin / "java", "#!/bin/sh\n");
    return test::pack(tree, ".tar.gz");
  }
  // The API's record of a release: the packages of its binaries.
  static std::string record(const std::vector<std::pair<std::string, std::string>>& packages) {
    // Each package becomes one binary with its checksum and name, joined by commas.
    std::string binaries;
    for (const auto& [name, sha] : packages)
      binaries += std::string(binaries.empty() ? "" : ",") + R"({"os":"linux","package":{"checksum":")" +
                  sha + R"(","link":"https://github.com/x","name":")" + name + R"("}})";
    return R"({"binaries":[)" + binaries + R"(],"release_name":"jdk"})";
  }
  Result<setup::InstallOutcome> install(const setup::Host& host) {
    // Installs into the fixture's scratch folder.
    return setup::download_jdk(job, env.scratch(), host);
  }
  // The folder under the fake home where JDKs for this host are installed.
  fs::path jvms(const setup::Host& host) { return setup::jdk_folder(host, env.home); }
};

// The mirror holds no checksum files: the checksum comes from the API's
// record of the same file. For both layouts, and the environment check finds
// the result.
TEST_F(Jdk, InstallsTheMirrorsNewestArchiveForTheHost) {
  for (const Layout& l : {Layout{kLinux, "x64", "linux"}, Layout{kMac, "aarch64", "mac"}}) {
    // Cleared, so the value checked below is the one the install sets.
    util::set_own_var("JAVA_HOME", "");
    fs::remove_all(env.home / ".bash_profile");
    app->clear();
    // The newest is 17.0.13, though "17.0.9_9" sorts after "17.0.13_11" byte
    // by byte; the index lists them in byte order.
    const std::string prefix = "OpenJDK17U-jdk_" + l.arch + "_" + l.os + "_hotspot_";
    // The one file that must be picked: the newest tar.gz for this processor and OS.
    const std::string chosen = prefix + "17.0.13_11.tar.gz";
    std::string tar = archive(l, "jdk-17.0.13+11");
    // The listing also offers a .pkg of the same version, an older 17.0.9, and a build for another
    // processor, none of which may be taken.
    env.serve(index(l), "<a href=\"" + prefix + "17.0.13_11.pkg\">…</a>\n<a href=\"" + chosen +
                            "\">…</a>\n<a href=\"" + prefix + "17.0.9_9.tar.gz\">…</a>\n" +
                            "<a href=\"OpenJDK17U-jdk_ppc64le_" + l.os +
                            "_hotspot_17.0.99_1.tar.gz\">…</a>\n");
    env.serve(index(l) + chosen, tar);
    // The record has a wrong checksum for the .pkg, so only a lookup by the chosen file's name
    // finds the right one.
    env.serve(release_record(l, "jdk-17.0.13+11"), record({{prefix + "17.0.13_11.pkg", std::string(64, 'b')},
                                                           {chosen, test::digest(tar, "sha256sum")}}));

    auto got = install(l.host);
    ASSERT_TRUE(got) << got.error() << "\n" << joined(log_lines(*app));
    EXPECT_EQ(got->kind, setup::InstallOutcome::Installed);
    // The install folder is named after the release, with the home in this host's layout inside
    // it.
    fs::path home = setup::jdk_home(l.host, jvms(l.host) / "jdk-17.0.13+11");
    EXPECT_TRUE(fs::is_regular_file(home / "bin" / "keytool"));
    EXPECT_EQ(util::own_var("JAVA_HOME"), home.string());
    EXPECT_EQ(setup::installed_jdks(l.host), (std::vector<fs::path>{home}));
    // The downloaded archive and the scratch folder's contents are gone afterwards.
    EXPECT_FALSE(fs::exists(env.scratch() / "jdk17.tar.gz"));
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{});
    auto logs = log_lines(*app);
    EXPECT_TRUE(test::in_order(logs, {"info 下载 " + index(l) + chosen, "info JDK 位置: " + home.string()}))
        << joined(logs);
    std::string profile = test::read_text(env.home / ".bash_profile");
    // On a Mac the profile asks java_home at login; on Linux it holds the literal path.
    EXPECT_NE(profile.find(l.host.mac() ? "export JAVA_HOME=\"$(/usr/libexec/java_home -v 17 2>/dev/null)\"\n"
                                        : "export JAVA_HOME=\"" + home.string() + "\"\n"),
              std::string::npos)
        << profile;
    if (!l.host.mac()) {
      // This host's checks find it: through JAVA_HOME, and without it.
      EXPECT_EQ(app::env_info().keytool, (home / "bin" / "keytool").string());
      util::set_own_var("JAVA_HOME", "");
      // With JAVA_HOME cleared, keytool() still finds the installed JDK in its install folder.
      EXPECT_EQ(signing::keytool(), home / "bin" / "keytool");
    }
  }
}

TEST_F(Jdk, FallsBackToTheApisLatestWhenTheMirrorHasNone) {
  const Layout l{kLinux, "x64", "linux"};
  const std::string api =
      "https://api.adoptium.net/v3/binary/latest/17/ga/linux/x64/jdk/hotspot/normal/eclipse";
  const std::string latest =
      "https://api.adoptium.net/v3/assets/latest/17/hotspot?" + query(l) + "&vendor=eclipse";
  // First with no mirror listing at all, then with a listing that offers nothing for this machine;
  // both end at the API.
  for (bool reachable : {false, true}) {
    if (reachable) env.serve(index(l), "<html>nothing for this machine</html>");
    std::string tar = archive(l, "jdk-17.0.13+11");
    // The API serves the archive itself, and its latest-asset record gives the checksum.
    env.serve(api, tar);
    env.serve(latest, R"([{"binary":{"package":{"checksum":")" + test::digest(tar, "sha256sum") +
                          R"(","name":"OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz"}}}])");
    auto got = install(l.host);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(fs::is_directory(jvms(l.host) / "jdk-17.0.13+11" / "bin"));
    auto logs = log_lines(*app);
    EXPECT_NE(std::ranges::find(logs, "info 下载 " + api), logs.end());
    // Removed so the second pass installs again rather than finding the first.
    fs::remove_all(jvms(l.host));
  }
}

TEST_F(Jdk, NothingIsInstalledWithoutAMatchingChecksum) {
  const Layout l{kLinux, "x64", "linux"};
  const std::string chosen = "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz";
  const std::string record_url = release_record(l, "jdk-17.0.13+11");
  std::string tar = archive(l, "jdk-17.0.13+11");
  env.serve(index(l), chosen);
  env.serve(index(l) + chosen, tar);
  // downloaded says whether the archive was fetched before the failure.
  struct Case {
    std::string record;
    std::string want;
    bool downloaded;
  } cases[] = {
      {record({{chosen, std::string(64, 'f')}}),
       "下载的文件校验失败: jdk17.tar.gz（" + index(l) + chosen + "）", true},
      {record({{"OpenJDK17U-jdk_x64_linux_hotspot_17.0.12_7.tar.gz", test::digest(tar, "sha256sum")}}),
       "获取校验值失败: " + record_url + " 没有 " + chosen + " 的校验值", false},
      {record({{chosen, "not a checksum"}}),
       "获取校验值失败: " + record_url + " 没有 " + chosen + " 的校验值", false},
      {"{not json", "获取校验值失败: " + record_url + " 没有 " + chosen + " 的校验值", false},
  };
  for (const auto& c : cases) {
    env.serve(record_url, test::HttpResponse(200, c.record));
    // Requests for the archive are counted before and after, so each case sees only its own
    // download.
    std::size_t before = std::ranges::count(env.requests(), "/Adoptium/17/jdk/x64/linux/" + chosen);
    EXPECT_EQ(install(l.host), fail("{}", c.want));
    // The checksum comes first: without one nothing is downloaded.
    EXPECT_EQ(std::ranges::count(env.requests(), "/Adoptium/17/jdk/x64/linux/" + chosen) - before,
              c.downloaded ? 1 : 0)
        << c.want;
    EXPECT_FALSE(fs::exists(jvms(l.host) / "jdk-17.0.13+11")) << c.want;
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(env.scratch() / "jdk17.tar.gz"));
  }
  // A retry with the right checksum works.
  env.serve(record_url, record({{chosen, test::digest(tar, "sha256sum")}}));
  // After the failures a correct record installs normally, so nothing they left blocks it.
  EXPECT_TRUE(install(l.host));
}

// A checksum record that cannot be fetched fails the JDK as its download
// would, with the download's message alone; the log tells once where and why,
// though curl prints its error again on each of its retries.
TEST_F(Jdk, ARecordThatCannotBeFetchedFailsAsADownload) {
  const Layout l{kLinux, "x64", "linux"};
  const std::string chosen = "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz";
  const std::string record_url = release_record(l, "jdk-17.0.13+11");
  const std::string latest =
      "https://api.adoptium.net/v3/assets/latest/17/hotspot?" + query(l) + "&vendor=eclipse";
  struct Case {
    std::string name;
    // The last case has no network, so no record is served.
    std::optional<test::HttpResponse> record;  // nothing: no network (the last case)
    std::string url;                           // the record that failed
    std::string curl;                          // the start of curl's words
    int attempts;
  } cases[] = {
      {"not there", test::HttpResponse(404, "none"), record_url,
       "curl: (22) The requested URL returned error: 404", 1},
      {"busy, retried", test::HttpResponse(503, "busy"), record_url,
       "curl: (22) The requested URL returned error: 503", 3},
      // The mirror's index is out of reach too: the API's latest is asked.
      {"no network", std::nullopt, latest, "curl: (7) Failed to connect to 127.0.0.1 port ", 0},
  };
  for (const auto& c : cases) {
    app->clear();
    if (c.record) {
      env.serve(index(l), chosen);
      env.serve(record_url, *c.record);
    } else {
      env.offline();
    }
    // Only requests made by this case are counted.
    std::size_t before = env.requests().size();
    EXPECT_EQ(install(l.host), fail("下载失败，请检查网络后重试")) << c.name;
    auto logs = log_lines(*app);
    // One error line, whatever curl printed on its retries.
    ASSERT_EQ(logs.size(), 1u) << c.name << "\n" << joined(logs);
    EXPECT_TRUE(logs[0].starts_with("error 获取校验值失败: 访问 " + c.url + " 失败: " + c.curl)) << logs[0];
    // The first and last "curl: (" being the same position means curl's words appear once.
    EXPECT_EQ(logs[0].find("curl: ("), logs[0].rfind("curl: (")) << logs[0];  // curl's words once
    auto all = env.requests();
    std::vector<std::string> asked(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.record) {
      // A 404 is asked once and a 503 three times in all, each after the one index request.
      EXPECT_EQ(asked.size(), 1u + c.attempts) << joined(asked);  // the index, then each attempt
    }
    // The archive is never asked for without a checksum.
    EXPECT_EQ(std::ranges::count(asked, "/Adoptium/17/jdk/x64/linux/" + chosen), 0) << c.name;
    EXPECT_FALSE(fs::exists(jvms(l.host) / "jdk-17.0.13+11")) << c.name;
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{});
  }
}

// A cancel in each phase: the item fails, nothing is installed, nothing stays.
TEST_F(Jdk, ACancelInEachPhaseInstallsNothing) {
  // Each case holds one address silent, so the worker blocks there until the cancel.
  const Layout l{kLinux, "x64", "linux"};
  const std::string chosen = "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz";
  std::string tar = archive(l, "jdk-17.0.13+11");
  const std::string record_url = release_record(l, "jdk-17.0.13+11");
  struct Case {
    std::string held;  // the address whose answer never comes
    std::string want;
  } cases[] = {
      {index(l), ""},  // the index, then the API fallback is not tried
      {record_url, "下载失败，请检查网络后重试"},
      {index(l) + chosen, "下载失败，请检查网络后重试"},
  };
  for (const auto& c : cases) {
    env.serve(index(l), chosen);
    env.serve(record_url, record({{chosen, test::digest(tar, "sha256sum")}}));
    env.serve(index(l) + chosen, tar);
    // Set after the normal answers, so the held address replaces its own.
    env.serve_silence(c.held);
    auto state = std::make_shared<builder::BuildState>();
    // A job with its own state, so the cancel reaches only this worker.
    builder::Job cancellable{app, env.home.string(), state, "setup"};
    Result<setup::InstallOutcome> got = fail("not run");
    std::thread worker([&] { got = setup::download_jdk(cancellable, env.scratch(), l.host); });
    // Waits up to 3000 × 10 ms for the worker to reach the held address, so the cancel lands in
    // that phase.
    for (int i = 0; i < 3000 && !env.asked(c.held); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(env.asked(c.held)) << c.held;
    builder::cancel(*state);
    worker.join();
    ASSERT_FALSE(got) << c.held;
    // The index case gives no expected message, so only its failure is checked.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error(), c.want);
    }
    EXPECT_FALSE(fs::exists(jvms(l.host) / "jdk-17.0.13+11")) << c.held;
    EXPECT_EQ(util::own_var("JAVA_HOME").value_or(""), "");
    // After a cancel at the index the API fallback is never tried.
    EXPECT_FALSE(
        env.asked("https://api.adoptium.net/v3/binary/latest/17/ga/linux/x64/jdk/hotspot/normal/eclipse"));
    EXPECT_EQ(env.left_behind(), std::vector<std::string>{});
  }
}

TEST(XcodeFirstLaunch, AnswersOfTheAdministratorPrompt) {
  const std::string script =
      "osascript -e do shell script \"xcode-select -s /Applications/Xcode.app/Contents/Developer && "
      "xcodebuild -license accept && xcodebuild -runFirstLaunch\" with administrator privileges";
  struct Case {
    // The mode is handed to the osascript in the tool folder through KMB_OSASCRIPT.
    std::optional<std::string> mode;  // the prompt's answer; nothing: no osascript at all
    Result<setup::InstallOutcome::Kind> want;
  } cases[] = {
      {"", setup::InstallOutcome::Installed},
      {"cancel", fail("已取消授权")},
      {"fail", fail("0:180: execution error: xcodebuild: error: license not accepted (1)")},
      {std::nullopt, fail("执行命令失败: ")},
  };
  for (const auto& c : cases) {
    // Only cases with a mode get osascript in the tool folder; without it, starting the command
    // fails.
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
    // The only log line is the prompt notice, whatever the answer.
    EXPECT_EQ(log_lines(*app),
              (std::vector<std::string>{
                  "info 需要管理员权限来切换到 Xcode 并接受许可协议，请在弹窗中输入开机密码"}));
    if (c.mode) {
      // The administrator script is run exactly once, as one command.
      EXPECT_EQ(env.tool_calls(), (std::vector<std::string>{script}));
    }
  }
}

TEST_F(Steps, UnknownItemMacOnlyItemsAndTheScratchFolder) {
  // The unknown item and the Mac-only items are refused on Linux before any tool runs, any request
  // is made, anything is logged, or any scratch folder is made.
  EXPECT_EQ(setup::install(job, "node", kLinux), fail("未知的安装项 node"));
  EXPECT_EQ(setup::install(job, "xcode", kLinux), fail("Xcode 只能安装在 macOS 上，本机不是 Mac"));
  EXPECT_EQ(setup::install(job, "cocoapods", kLinuxArm),
            fail("CocoaPods 和它需要的 Homebrew 只能安装在 macOS 上，本机不是 Mac"));
  EXPECT_TRUE(env.tool_calls().empty());
  EXPECT_TRUE(env.requests().empty());
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(env.left_behind(), std::vector<std::string>{});

  fs::remove_all(env.tmp);
  // The temporary folder replaced by a file makes creating the scratch folder fail.
  test::write_text(env.tmp, "a file where the temporary folder should be");
  auto got = setup::install(job, "git", kLinux);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("创建临时目录失败: ")) << got.error();
}

// Homebrew's installer on a Mac: fetched at the pinned revision (the real git
// from a local copy of the repository, which the home's git configuration
// puts in the mirror's place) and run only when its install.sh matches.
struct Homebrew : Steps {
  // The mirror address the installer is fetched from; the home's git configuration redirects it to
  // repo.
  const std::string repository = "https://mirrors.tuna.tsinghua.edu.cn/git/homebrew/install.git";
  fs::path repo = env.root / "install-repo";
  std::string revision;
  std::string script = "#!/bin/bash\necho 'Homebrew installer'\n";

  // osascript is linked in and brew removed, so the install goes through the installer.
  void SetUp() override {
    env.link("osascript");
    fs::remove(env.bin / "brew");
    git({"init", "-q", repo.string()});
    test::write_text(repo / "install.sh", script);
    git({"-C", repo.string(), "add", "install.sh"});
    git({"-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "installer"});
    // The pinned revision is the commit holding the original script.
    revision = std::string(util::trim(git({"-C", repo.string(), "rev-parse", "HEAD"})));
    // A later change upstream: the pinned revision still gives the old script.
    test::write_text(repo / "install.sh", "#!/bin/bash\necho changed\n");
    git({"-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qam", "later"});
    // insteadOf rewrites the mirror address to the local repository for git runs with this home.
    test::write_text(env.home / ".gitconfig",
                     "[url \"file://" + repo.string() + "\"]\n\tinsteadOf = " + repository + "\n");
    util::refresh_env();
  }
  std::string git(const std::vector<std::string>& args) {
    util::Command c("git");
    c.arg_list(args);
    auto out = util::exec(c, test::kToolDeadline);
    EXPECT_TRUE(out && out->ok) << util::join(args, " ") << (out ? out->stderr : out.error());
    // Standard output of the git run, or empty when it failed.
    return out ? out->stdout : "";
  }
  std::vector<fs::path> brew_folders() {
    // Folders the install leaves in the temporary folder, found by name prefix.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(env.tmp))
      if (e.path().filename().string().starts_with("vellacor-brew-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(Homebrew, RunsOnlyTheCheckedInstaller) {
  auto got = setup::install_cocoapods(job, {repository, revision, test::digest(script, "sha256sum")});
  ASSERT_TRUE(got) << got.error() << "\n" << joined(log_lines(*app));
  // The installer runs in a window the user watches, so the outcome is Manual.
  EXPECT_EQ(got->kind, setup::InstallOutcome::Manual);
  auto folders = brew_folders();
  ASSERT_EQ(folders.size(), 1u);
  fs::path installer = folders[0] / "install" / "install.sh";
  // The installer on disk is the pinned revision's script, not the later change.
  EXPECT_EQ(test::read_text(installer), script);
  struct stat st {};
  ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string calls = test::read_text(env.tool_log);
  // The mirror for brew is set, then the checked installer runs by path.
  EXPECT_NE(calls.find(
                "export HOMEBREW_BREW_GIT_REMOTE=https://mirrors.tuna.tsinghua.edu.cn/git/homebrew/brew.git; "
                "/bin/bash '" +
                installer.string() + "' && eval \\\"$("),
            std::string::npos)
      << calls;
  // The window's last step removes the installer's folder.
  EXPECT_NE(calls.find("brew install cocoapods && echo && echo '✅ "
                       "安装完成，可以关闭这个窗口，回到Vellacor点「重新检测」'; "
                       "rm -rf '" +
                       folders[0].string() + "'\"\nend tell"),
            std::string::npos)
      << calls;
  // The revision is fetched at depth 1 rather than cloned.
  EXPECT_EQ(calls.find("git clone"), std::string::npos);
  EXPECT_TRUE(test::in_order(log_lines(*app), {"cmd $ git -C " + (folders[0] / "install").string() +
                                               " fetch -q --depth=1 " + repository + " " + revision}));
}

TEST_F(Homebrew, AnInstallerThatFailsItsCheckNeverRuns) {
  struct Case {
    // sha256 is padded to 64 characters with 'a' when the call is made.
    std::string revision, sha256, want;
  } cases[] = {
      {"", std::string(64, '0'), "Homebrew 安装程序校验失败: " + repository + " "},
      {std::string(40, '0'), "", "获取 Homebrew 安装程序失败: " + repository + " " + std::string(40, '0')},
  };
  // A right revision with an all-zero checksum fails the check, and a revision that does not exist
  // fails the fetch; both name the repository and revision.
  for (auto& c : cases) {
    if (c.revision.empty()) {
      c.revision = revision;
      c.want += revision;
    }
    EXPECT_EQ(setup::install_cocoapods(
                  job, {repository, c.revision, c.sha256 + std::string(64 - c.sha256.size(), 'a')}),
              fail("{}", c.want));
    // osascript is never started, so no installer runs.
    EXPECT_FALSE(fs::exists(env.tool_log) &&
                 test::read_text(env.tool_log).find("osascript") != std::string::npos);
    // No installer folder is left in the temporary folder.
    EXPECT_EQ(brew_folders(), std::vector<fs::path>{});
  }
}

}  // namespace
