#include <gtest/gtest.h>

#include <optional>

#include "remote/probe.h"
#include "remote/remote.h"
#include "support/harness.h"
#include "support/ssh_server.h"
#include "util/environ.h"
#include "util/json.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test::Bridge;

// A Linux login over a real sshd made to look like a Mac: the login's home
// has start-up files of the test's making and a bin folder with the chosen
// stand-ins of the Mac's tools (flutter where the Flutter SDK goes).
struct FakeMac : ::testing::Test {
  // Members are initialised in declaration order, so dir must stay first: every path below is
  // built from it.
  test::TempDir dir;
  fs::path client_home = dir / "client";
  fs::path mac_home = dir / "mac";
  fs::path tool_log = dir / "tools.log";
  // The client is made in SetUp; the server stays null until start, and mac() with no port
  // dereferences it.
  std::unique_ptr<test::SshClient> client;
  std::unique_ptr<test::SshServer> server;

  void SetUp() override {
    // The client comes before public_key, and the key becomes the only line of authorized_keys;
    // the ASSERT stops the test when no key could be had.
    client = std::make_unique<test::SshClient>(client_home);
    auto key = remote::public_key();
    ASSERT_TRUE(key) << key.error();
    test::write_text(mac_home / ".ssh/authorized_keys", *key + "\n");
  }

  void start(const std::string& shell) {
    server = std::make_unique<test::SshServer>(dir / "sshd", mac_home, shell);
  }

  void give(std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
      fs::path at = name == "flutter" ? mac_home / "development/flutter/bin" : mac_home / "bin";
      fs::create_directories(at);
      fs::create_symlink(test::tools() / name, at / name);
    }
  }

  // The line a login shell's start-up file needs for the tools in ~/bin.
  std::string tools_line() const {
    return "export PATH=\"$HOME/bin:$PATH\" KMB_MIRROR_LOG='" + tool_log.string() + "'\n";
  }

  // A port argument overrides the server's, as SshFailuresBecomeHints does with a free port that
  // nothing listens on.
  settings::RemoteMac mac(std::optional<std::uint16_t> port = std::nullopt) const {
    return {"127.0.0.1", test::user_name(), port.value_or(server->port())};
  }

  std::string args(const settings::RemoteMac& m) const {
    return util::json::dump(util::json::Json{{"remote", util::json::Json(settings::to_json(m))}});
  }

  // Each check uses a Bridge of its own.
  Result<std::string> check() { return Bridge().call("remote_check", args(mac())); }
};

const std::string kMacInfo =
    R"({"macos":"14.6.1","flutter":"Flutter 3.24.5 • channel stable • https://github.com/flutter/flutter.git",)"
    R"("xcode":"Xcode 15.4","cocoapods":"1.15.2"})";

TEST_F(FakeMac, BashLoginWithABannerAnswersTheVersions) {
  // The profile echoes "POD=banner" before the probe runs, so parse_probe, which keeps the first
  // line of each key, reports cocoapods as "banner".
  test::write_text(mac_home / ".bash_profile",
                   "echo 'Welcome to the build Mac'\necho 'POD=banner'\n" + tools_line());
  give({"sw_vers", "xcodebuild", "pod", "flutter"});
  start("/bin/bash");
  auto r = check();
  ASSERT_TRUE(r) << r.error() << server->log();
  // A banner line that looks like a value comes first and wins, as on any Mac.
  EXPECT_EQ(*r, util::replace_all(kMacInfo, R"("cocoapods":"1.15.2")", R"("cocoapods":"banner")"));
  // The new host key was accepted and recorded.
  std::string host_key = server->host_key();
  EXPECT_EQ(test::read_text(client->known_hosts()), "[127.0.0.1]:" + std::to_string(server->port()) + " " +
                                                        host_key.substr(0, host_key.rfind(' ')) + "\n");
  // With no mirror on the Mac, the probe sets the mainland China pair.
  EXPECT_EQ(test::read_text(tool_log),
            "PUB_HOSTED_URL=https://pub.flutter-io.cn "
            "FLUTTER_STORAGE_BASE_URL=https://storage.flutter-io.cn\n");
}

TEST_F(FakeMac, ZshReadsZshrcThroughTheProbeAndKeepsTheMacsMirror) {
  // A non-interactive zsh reads no .zshrc of its own: only the probe's first
  // line brings the tools onto the search path.
  test::write_text(mac_home / ".zprofile", "echo 'zsh login banner'\n");
  // The mirror set in .zshrc survives because the probe only defaults PUB_HOSTED_URL, while
  // FLUTTER_STORAGE_BASE_URL still gets its default.
  test::write_text(mac_home / ".zshrc", tools_line() + "export PUB_HOSTED_URL=https://pub.example.com\n");
  give({"sw_vers", "xcodebuild", "pod", "flutter"});
  start("/bin/zsh");
  EXPECT_EQ(check(), kMacInfo);
  EXPECT_EQ(test::read_text(tool_log),
            "PUB_HOSTED_URL=https://pub.example.com "
            "FLUTTER_STORAGE_BASE_URL=https://storage.flutter-io.cn\n");
}

TEST_F(FakeMac, AMacWithoutFlutterAnswersItEmpty) {
  test::write_text(mac_home / ".bash_profile", tools_line());
  give({"sw_vers", "xcodebuild", "pod"});
  start("/bin/bash");
  EXPECT_EQ(check(), R"({"macos":"14.6.1","flutter":"","xcode":"Xcode 15.4","cocoapods":"1.15.2"})");
}

TEST_F(FakeMac, ALinuxMachineIsNoMac) {
  test::write_text(mac_home / ".bash_profile", tools_line());
  give({"flutter"});
  start("/bin/bash");
  // Without sw_vers the MACOS line comes back empty, and that alone makes the login count as no
  // Mac, though flutter answers.
  EXPECT_EQ(check(), std::unexpected(std::string("连上了，但对方不是 macOS，只有 Mac 才能打包 iOS")));
}

TEST_F(FakeMac, SshFailuresBecomeHints) {
  give({"sw_vers"});
  start("/bin/bash");
  Bridge b;

  // Nothing listens on a free port, so ssh reports a refused connection.
  auto refused = b.call("remote_check", args(mac(test::free_port())));
  EXPECT_EQ(
      refused,
      std::unexpected(std::string("Mac 拒绝连接：请在 Mac 的「系统设置 → 通用 → 共享」里打开「远程登录」")));

  // An empty authorized_keys makes sshd refuse the key; the tool log is never created because the
  // probe never ran.
  test::write_text(server->authorized_keys(), "");
  EXPECT_EQ(check(),
            std::unexpected(std::string("免密登录还没配置好：请在「设置 → 远程 Mac」点「配置免密登录」，"
                                        "输入一次 Mac 的登录密码")));
  EXPECT_FALSE(fs::exists(tool_log));

  // The key is authorised again, but the known host key is another one.
  test::write_text(server->authorized_keys(), *remote::public_key() + "\n");
  test::TempDir other;
  ASSERT_TRUE(util::exec(
      util::Command("ssh-keygen").arg_list({"-q", "-t", "ed25519", "-N", "", "-f", (other / "k").string()}),
      test::kToolDeadline));
  std::string other_key = test::read_text(other / "k.pub");
  // A known_hosts line with another key for the same host and port makes ssh refuse the host's
  // real key.
  test::write_text(client->known_hosts(), "[127.0.0.1]:" + std::to_string(server->port()) + " " +
                                              other_key.substr(0, other_key.rfind(' ')) + "\n");
  EXPECT_EQ(check(), std::unexpected(std::string("这台 Mac 的身份指纹变了（可能重装过系统）。"
                                                 "请删除 ~/.ssh/known_hosts 里对应的那一行后重试")));
}

// The connection breaks off after the first line of the answer arrived:
// the check fails instead of reporting the tools whose lines never came.
TEST_F(FakeMac, AConnectionCutInTheMiddleIsAFailure) {
  // The client's ssh keeps a copy of what it receives, so that the Mac's side
  // cuts the connection only once the first line has arrived.
  fs::path copy = dir / "received.txt";
  // The wrapper runs the real ssh from the client's test-bin, tees its output into the copy, and
  // exits with ssh's own status from PIPESTATUS, so tee's success cannot hide the cut.
  test::write_text(dir / "wrap/ssh", "#!/bin/bash\n\"$HOME/test-bin/ssh\" \"$@\" | tee '" + copy.string() +
                                         "'\nexit \"${PIPESTATUS[0]}\"\n");
  fs::permissions(dir / "wrap/ssh", fs::perms(0755));
  // The wrapper folder goes first on PATH; refresh_env makes the process use the changed PATH.
  test::ScopedEnv path("PATH", (dir / "wrap").string() + ":" + util::own_var("PATH").value_or(""));
  util::refresh_env();
  // Flutter's stand-in on the Mac ends the login's sshd process.
  test::write_text(mac_home / "development/flutter/bin/flutter",
                   "#!/bin/bash\nfor i in $(seq 600); do grep -q '^MACOS=' '" + copy.string() +
                       "' && break; sleep 0.05; done\n"
                       "p=$$\nwhile p=$(awk '{print $4}' /proc/$p/stat) && [ \"$p\" -gt 1 ]; do\n"
                       "  case $(cat /proc/$p/comm) in sshd*) kill -9 \"$p\"; exit 0;; esac\ndone\n");
  fs::permissions(mac_home / "development/flutter/bin/flutter", fs::perms(0755));
  test::write_text(mac_home / ".bash_profile", tools_line());
  give({"sw_vers", "xcodebuild", "pod"});
  start("/bin/bash");
  auto r = check();
  util::refresh_env();
  // If the check wrongly succeeds, its answer is printed.
  ASSERT_FALSE(r) << *r;
  EXPECT_TRUE(r.error().starts_with("与 Mac 的连接中断了，没有收到完整的检查结果，请重试（")) << r.error();
  // The copy holding only the MACOS line shows the cut came after the first line and before any
  // other.
  EXPECT_EQ(test::read_text(copy), "MACOS=14.6.1\n");
}

TEST(RemoteProbe, AnUnsuccessfulAnswerMustBeComplete) {
  // An answer counts as complete only when a line starts with "POD=", the probe's last key; CR
  // line ends are allowed, an indented POD line is not.
  EXPECT_TRUE(remote::probe_complete("MACOS=14\nFLUTTER=\nXCODE=\nPOD=\n"));
  EXPECT_TRUE(remote::probe_complete("MACOS=14\r\nPOD=1.15.2\r\n"));
  EXPECT_FALSE(remote::probe_complete("MACOS=14\nFLUTTER=Flutter 3\n"));
  EXPECT_FALSE(remote::probe_complete("MACOS=14\n POD=1\n"));
  // cut_hint trims ssh's error and adds it in parentheses; a blank error leaves the bare message.
  EXPECT_EQ(remote::cut_hint("\nTimeout, server 10.0.0.9 not responding.\r\n"),
            "与 Mac 的连接中断了，没有收到完整的检查结果，请重试（Timeout, server 10.0.0.9 not responding.）");
  EXPECT_EQ(remote::cut_hint(" \n"), "与 Mac 的连接中断了，没有收到完整的检查结果，请重试");
}

// Port 70000 is past the u16 limit of 65535, and a string port is refused even when it holds
// digits.
TEST(RemoteCommands, MalformedRemoteIsAnInvalidArgument) {
  struct Case {
    std::string command, args, message;
  } cases[] = {
      {"remote_check", "{}",
       "invalid args `remote` for command `remote_check`: command remote_check missing required key remote"},
      {"remote_check", R"({"remote":{"host":"mac.local","user":"dev","port":"22"}})",
       "invalid args `remote` for command `remote_check`: invalid type: string \"22\", expected u16"},
      {"remote_check", R"({"remote":{"host":"mac.local","user":"dev","port":70000}})",
       "invalid args `remote` for command `remote_check`: invalid value: integer `70000`, expected u16"},
      {"remote_authorize", R"({"remote":{"host":5}})",
       "invalid args `remote` for command `remote_authorize`: invalid type: integer `5`, expected a string"},
      {"remote_authorize", R"({"remote":"dev@mac"})",
       "invalid args `remote` for command `remote_authorize`: invalid type: string \"dev@mac\", "
       "expected struct RemoteMac"},
  };
  Bridge b;
  for (const auto& c : cases) EXPECT_EQ(b.call(c.command, c.args), std::unexpected(c.message)) << c.args;
}

TEST(RemoteDestination, TrimsAndValidatesHostAndUser) {
  const std::string blank = "请先在「设置 → 远程 Mac」里填写 Mac 的地址和用户名";
  const std::string bad = "Mac 地址或用户名含有不支持的字符";
  struct Case {
    settings::RemoteMac mac;
    std::string destination_or_message;
    // A nonzero port marks a case that must succeed; zero marks a case that expects the message. A
    // RemoteMac port of 0 comes out as 22.
    std::uint16_t port = 0;
  } cases[] = {
      {{"  mac-mini.local \t", " dev_1 ", 0}, "dev_1@mac-mini.local", 22},
      {{"192.168.1.20", "dev", 2222}, "dev@192.168.1.20", 2222},
      {{"fe80::1c2:ABCD", "dev", 0}, "dev@fe80::1c2:ABCD", 22},
      {{"", "dev", 0}, blank},
      {{"mac", "   ", 0}, blank},
      {{"mac mini", "dev", 0}, bad},
      {{"mac", "d'ev", 0}, bad},
      {{"mac;reboot", "dev", 0}, bad},
      {{"mac", "dev\"", 0}, bad},
      {{"mac$(id)", "dev", 0}, bad},
      {{"mäc", "dev", 0}, bad},
      // ssh would read "-oProxyCommand..." as one of its options.
      {{"mac", "-oProxyCommand", 0}, bad},
      {{"-mac", "dev", 0}, bad},
      {{"mac", " -E.log", 0}, bad},
  };
  for (const auto& c : cases) {
    auto r = remote::Remote::create(c.mac);
    if (c.port) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->destination, c.destination_or_message);
      EXPECT_EQ(r->port, c.port);
    } else {
      EXPECT_EQ(r.error(), c.destination_or_message) << c.mac.host << "|" << c.mac.user;
    }
  }
}

TEST(RemoteDestination, SshCommandLine) {
  auto r = remote::Remote::create({"mac", "dev", 2200});
  ASSERT_TRUE(r);
  // BatchMode keeps ssh from asking for a password, and the remote command starts the login shell
  // reading its script from standard input (-s); the command's own stdin is null.
  util::Command c = r->ssh(remote::kLoginShell);
  EXPECT_EQ(c.program, "ssh");
  EXPECT_EQ(c.args,
            (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o",
                                      "StrictHostKeyChecking=accept-new", "-o", "ServerAliveInterval=30",
                                      "-p", "2200", "dev@mac", R"(exec "${SHELL:-/bin/zsh}" -l -s)"}));
  EXPECT_EQ(c.in, util::Stdio::null);
  // opts("-P") gives the same options with the port behind the flag passed, here the uppercase
  // one.
  EXPECT_EQ(r->opts("-P").back(), "2200");
}

TEST(RemoteProbe, ScriptExportsTheMirrorPairUnlessSet) {
  std::string script = remote::probe_script();
  EXPECT_NE(script.find(
                "\nexport PUB_HOSTED_URL=\"${PUB_HOSTED_URL:-https://pub.flutter-io.cn}\" "
                "FLUTTER_STORAGE_BASE_URL=\"${FLUTTER_STORAGE_BASE_URL:-https://storage.flutter-io.cn}\"\n"),
            std::string::npos)
      << script;
  // The POD echo is the script's last line, which is why probe_complete looks for a POD line to
  // know the answer arrived whole.
  EXPECT_TRUE(script.ends_with("\necho \"POD=$(pod --version 2>/dev/null)\"\n"));
  // The script has exactly eight line feeds.
  EXPECT_EQ(std::ranges::count(script, '\n'), 8);
}

TEST(RemoteProbe, ReadsTheFirstLineOfEachKey) {
  struct Case {
    std::string output;
    remote::RemoteInfo want;
  } cases[] = {
      {"Last login: Mon\r\nMACOS= 14.6 \r\nFLUTTER=Flutter 3.24.5\nXCODE=\nPOD=1.15.2\r\nMACOS=13.0\n",
       {"14.6", "Flutter 3.24.5", "", "1.15.2"}},
      {"FLUTTER_ROOT=/x\n MACOS=14\nmacos=14\nXCODE=Xcode 15.4", {"", "", "Xcode 15.4", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    remote::RemoteInfo got = remote::parse_probe(c.output);
    // The results are compared as their JSON text.
    EXPECT_EQ(util::json::dump(remote::to_json(got)), util::json::dump(remote::to_json(c.want))) << c.output;
  }
}

TEST(RemoteProbe, FailureHints) {
  const std::string unreachable = "连不上这台 Mac：请确认地址正确、两台电脑在同一网络，且 Mac 没有休眠（{}）";
  struct Case {
    std::string err, want;
  } cases[] = {
      {"ssh: connect to host 10.0.0.9 port 22: Operation timed out\r\n",
       util::fmt(unreachable, "ssh: connect to host 10.0.0.9 port 22: Operation timed out")},
      {"ssh: Could not resolve hostname mac.lan: nodename nor servname provided, or not known\n",
       util::fmt(unreachable,
                 "ssh: Could not resolve hostname mac.lan: nodename nor servname provided, or not known")},
      {"Warning: something\nssh: connect to host 10.0.0.9 port 22: No route to host\n\n",
       util::fmt(unreachable, "ssh: connect to host 10.0.0.9 port 22: No route to host")},
      // The first row that matches wins.
      {"Connection timed out\nroot@mac: Permission denied (publickey).\n",
       "免密登录还没配置好：请在「设置 → 远程 Mac」点「配置免密登录」，输入一次 Mac 的登录密码"},
      {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nHost key verification failed.\n",
       "这台 Mac 的身份指纹变了（可能重装过系统）。请删除 ~/.ssh/known_hosts 里对应的那一行后重试"},
      {"permission denied\n  kex_exchange_identification: read: Connection reset by peer  \r\n",
       "连接远程 Mac 失败：kex_exchange_identification: read: Connection reset by peer"},
      {"one line {}", "连接远程 Mac 失败：one line {}"},
      {" \r\n\t", "连接远程 Mac 失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::failure_hint(c.err), c.want) << c.err;
}

}  // namespace
