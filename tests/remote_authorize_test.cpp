#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "remote/remote.h"
#include "support/harness.h"
#include "support/ssh_server.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test::Bridge;

std::string args(const settings::RemoteMac& m) {
  return util::json::dump(util::json::Json{{"remote", util::json::Json(settings::to_json(m))}});
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Key installation through the Terminal script, against a real sshd. The
// client's home has an apostrophe in its name. As Terminal would, the `open`
// stand-in runs the script; its ssh logs in with a second key of the client
// that sshd accepts on the side, where the real script gets the password.
struct KeyInstall : ::testing::Test {
  test::TempDir dir;
  fs::path client_home = dir / "o'brien";
  fs::path mac_home = dir / "mac";
  fs::path tool_log = dir / "tools.log";
  fs::path terminal = dir / "terminal.log";
  fs::path script = client_home / "vellacor-authorize.command";
  test::ScopedEnv tool_log_env{"KMB_TOOL_LOG", tool_log.string()};
  test::ScopedEnv terminal_env{"KMB_TERMINAL_LOG", terminal.string()};
  std::unique_ptr<test::SshServer> server;

  void SetUp() override {
    test::write_text(mac_home / ".bash_profile", "export PATH=\"" + test::tools().string() + ":$PATH\"\n");
    server = std::make_unique<test::SshServer>(dir / "sshd", mac_home, "/bin/bash");
  }

  void give_side_key() {
    fs::path side = client_home / ".ssh/id_ecdsa";
    auto made = util::exec(
        util::Command("ssh-keygen").arg_list({"-q", "-t", "ecdsa", "-N", "", "-f", side.string()}));
    ASSERT_TRUE(made && made->ok);
    test::write_text(server->extra_keys(), test::read_text(side.string() + ".pub"));
  }

  settings::RemoteMac mac() const { return {" 127.0.0.1 ", test::user_name(), server->port()}; }

  // Waits for the script's last line in the Terminal log.
  std::string terminal_output() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = test::read_text(terminal);
      if (text.find("配置完成") != std::string::npos || text.find("配置失败") != std::string::npos)
        return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(the script did not finish)";
  }
};

TEST_F(KeyInstall, TheScriptInstallsTheKeyOnceAndTheCheckThenLogsIn) {
  test::SshClient client(client_home, {test::tools()});
  give_side_key();
  Bridge b;
  ASSERT_EQ(b.call("remote_authorize", args(mac())), "null");

  std::string pub_path = (client_home / ".ssh/id_ed25519.pub").string();
  std::string user = test::user_name();
  EXPECT_EQ(
      test::read_text(script),
      "#!/bin/sh\n"
      "echo '正在把本机公钥添加到 " +
          user +
          "@127.0.0.1，请输入这台 Mac 的登录密码（输入时不显示）'\n"
          "if ssh -p " +
          std::to_string(server->port()) + " -o StrictHostKeyChecking=accept-new " + user +
          "@127.0.0.1 'k=$(cat); mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch ~/.ssh/authorized_keys && "
          "chmod 600 ~/.ssh/authorized_keys && (grep -qxF \"$k\" ~/.ssh/authorized_keys || "
          "echo \"$k\" >> ~/.ssh/authorized_keys)' < '" +
          util::replace_all(pub_path, "'", "'\\''") +
          "'; then echo; echo '配置完成，可以关闭此窗口，回到Vellacor点「测试连接」'; else echo; "
          "echo '配置失败，请检查地址、用户名和密码'; fi\n");
  EXPECT_EQ(mode(script), 0755u);
  std::string out = terminal_output();
  EXPECT_NE(out.find("配置完成，可以关闭此窗口"), std::string::npos) << out << server->log();
  // The call answered without waiting for `open`.
  EXPECT_EQ(test::read_text(tool_log), "open\t" + script.string() + "\n");

  std::string key = *remote::public_key();
  EXPECT_EQ(test::read_text(server->authorized_keys()), key + "\n");
  EXPECT_EQ(mode(mac_home / ".ssh"), 0700u);
  EXPECT_EQ(mode(server->authorized_keys()), 0600u);

  // A second installation, after an old script of mode 0600, adds no second line.
  fs::permissions(script, fs::perms(0600));
  fs::remove(terminal);
  ASSERT_EQ(b.call("remote_authorize", args(mac())), "null");
  EXPECT_EQ(mode(script), 0755u);
  terminal_output();
  EXPECT_EQ(test::read_text(server->authorized_keys()), key + "\n");

  // Without the side key the check logs in with the installed one.
  test::write_text(server->extra_keys(), "");
  auto info = b.call("remote_check", args(mac()));
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->starts_with(R"({"macos":"14.6.1","flutter":"Flutter 3.24.5)")) << *info;
}

TEST_F(KeyInstall, WithoutOpenTheScriptIsWrittenAndTheCallFails) {
  test::SshClient client(client_home);
  EXPECT_EQ(Bridge().call("remote_authorize", args(mac())),
            std::unexpected(std::string("无法打开终端: No such file or directory (os error 2)")));
  EXPECT_TRUE(fs::exists(script));
  EXPECT_TRUE(fs::exists(client_home / ".ssh/id_ed25519.pub"));
}

TEST_F(KeyInstall, FailuresBeforeOpening) {
  test::SshClient client(client_home, {test::tools()});
  settings::RemoteMac bad = mac();
  bad.user = "dev'; touch /tmp/x; '";
  EXPECT_EQ(Bridge().call("remote_authorize", args(bad)),
            std::unexpected(std::string("Mac 地址或用户名含有不支持的字符")));
  EXPECT_FALSE(fs::exists(client_home / ".ssh/id_ed25519.pub"));

  test::ScopedEnv tmp("TMPDIR", (dir / "missing").string());
  EXPECT_EQ(Bridge().call("remote_authorize", args(mac())),
            std::unexpected(std::string("写入脚本失败: No such file or directory (os error 2)")));
  EXPECT_FALSE(fs::exists(tool_log));
}

}  // namespace
