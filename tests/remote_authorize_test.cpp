#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "remote/remote.h"
#include "remote/terminal.h"
#include "support/harness.h"
#include "support/ssh_server.h"
#include "util/json.h"
#include "util/process.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test::Bridge;

std::string args(const settings::RemoteMac& m) {
  return util::json::dump(util::json::Json{{"remote", util::json::Json(settings::to_json(m))}});
}

unsigned mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A folder of stand-in terminal emulators under the given names.
fs::path terminals(const fs::path& dir, std::initializer_list<std::string> names) {
  fs::create_directories(dir);
  for (const std::string& name : names) fs::create_symlink(test::tools() / "terminal", dir / name);
  return dir;
}

// Waits until the file holds `text`; the file's text, or "(timed out)".
std::string wait_for_text(const fs::path& file, std::initializer_list<std::string_view> texts) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = test::read_text(file);
    for (std::string_view t : texts)
      if (text.find(t) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "(timed out)";
}

// Key installation through the script, against a real sshd. The client's
// home, which is also its temporary folder, has an apostrophe in its name.
// A stand-in terminal emulator runs the script, as the user's would; its ssh
// logs in with a second key of the client that sshd accepts, where the real
// script gets the password.
struct KeyInstall : ::testing::Test {
  test::TempDir dir;
  fs::path client_home = dir / "o'brien";
  fs::path mac_home = dir / "mac";
  fs::path tool_log = dir / "tools.log";
  fs::path terminal = dir / "terminal.log";
  fs::path bin = terminals(dir / "bin", {"x-terminal-emulator"});
  test::ScopedEnv tool_log_env{"KMB_TOOL_LOG", tool_log.string()};
  test::ScopedEnv terminal_env{"KMB_TERMINAL_LOG", terminal.string()};
  test::ScopedEnv chosen{"TERMINAL", std::nullopt};
  test::ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
  std::unique_ptr<test::SshServer> server;

  void SetUp() override {
    test::write_text(mac_home / ".bash_profile", "export PATH=\"" + test::tools().string() + ":$PATH\"\n");
    server = std::make_unique<test::SshServer>(dir / "sshd", mac_home, "/bin/bash");
  }

  fs::path side_key() {
    fs::path side = client_home / ".ssh/id_ecdsa";
    if (!fs::exists(side)) {
      auto made = util::exec(
          util::Command("ssh-keygen").arg_list({"-q", "-t", "ecdsa", "-N", "", "-f", side.string()}),
          test::kToolDeadline);
      EXPECT_TRUE(made && made->ok);
    }
    return side;
  }
  std::string side_public() { return util::replace_all(test::read_text(side_key().string() + ".pub"), "\n", ""); }
  void give_side_key() { test::write_text(server->extra_keys(), side_public() + "\n"); }

  settings::RemoteMac mac() const { return {" 127.0.0.1 ", test::user_name(), server->port()}; }

  // The script of the last opening: the terminal's last argument.
  fs::path last_script() {
    std::vector<std::string> lines = util::split(util::trim(test::read_text(tool_log)), '\n');
    if (lines.empty()) return {};
    std::vector<std::string> words = util::split(lines.back(), '\t');
    return words.back();
  }

  std::string terminal_output() { return wait_for_text(terminal, {"配置完成", "配置失败"}); }

  std::string install_once() {
    fs::remove(terminal);
    auto answer = Bridge().call("remote_authorize", args(mac()));
    EXPECT_EQ(answer, "null");
    return terminal_output();
  }
};

TEST_F(KeyInstall, TheScriptInstallsTheKeyOnceAndTheCheckThenLogsIn) {
  test::SshClient client(client_home, {bin, test::tools()});
  give_side_key();
  // A link planted at the script's old fixed name is neither followed nor
  // made executable.
  test::write_text(dir / "victim", "keep\n");
  ::chmod((dir / "victim").c_str(), 0644);
  fs::create_symlink(dir / "victim", client_home / "vellacor-authorize.command");
  Bridge b;
  ASSERT_EQ(b.call("remote_authorize", args(mac())), "null");
  std::string out = terminal_output();
  EXPECT_NE(out.find("配置完成，可以关闭此窗口"), std::string::npos) << out << server->log();

  fs::path script = last_script();
  EXPECT_EQ(test::read_text(tool_log), "x-terminal-emulator\t-e\t" + script.string() + "\n");
  EXPECT_EQ(script.filename(), "vellacor-authorize.command");
  EXPECT_EQ(script.parent_path().parent_path(), client_home);
  EXPECT_TRUE(script.parent_path().filename().string().starts_with("vellacor-authorize-"));
  EXPECT_EQ(mode(script.parent_path()), 0700u);
  EXPECT_EQ(mode(script), 0755u);
  EXPECT_EQ(test::read_text(dir / "victim"), "keep\n");
  EXPECT_EQ(mode(dir / "victim"), 0644u);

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
          "@127.0.0.1 'k=$(cat); [ -n \"$k\" ] && mkdir -p ~/.ssh && chmod 700 ~/.ssh && "
          "touch ~/.ssh/authorized_keys && chmod 600 ~/.ssh/authorized_keys && "
          "(grep -qxF \"$k\" ~/.ssh/authorized_keys || { [ -z \"$(tail -c 1 ~/.ssh/authorized_keys)\" ] || "
          "echo >> ~/.ssh/authorized_keys; echo \"$k\" >> ~/.ssh/authorized_keys; }) && "
          "grep -qxF \"$k\" ~/.ssh/authorized_keys' < '" +
          util::replace_all(pub_path, "'", "'\\''") +
          "'; then echo; echo '配置完成，可以关闭此窗口，回到Vellacor点「测试连接」'; else echo; "
          "echo '配置失败，请检查地址、用户名和密码'; fi\n");

  std::string key = *remote::public_key();
  EXPECT_EQ(test::read_text(server->authorized_keys()), key + "\n");
  EXPECT_EQ(mode(mac_home / ".ssh"), 0700u);
  EXPECT_EQ(mode(server->authorized_keys()), 0600u);

  // A second installation adds no second line, from a script of its own.
  EXPECT_NE(install_once().find("配置完成"), std::string::npos);
  EXPECT_NE(last_script(), script);
  EXPECT_EQ(test::read_text(server->authorized_keys()), key + "\n");

  // Without the side key the check logs in with the installed one.
  test::write_text(server->extra_keys(), "");
  auto info = b.call("remote_check", args(mac()));
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->starts_with(R"({"macos":"14.6.1","flutter":"Flutter 3.24.5)")) << *info;
}

// A last key without its line feed stays a key of its own, and both log in.
TEST_F(KeyInstall, AnExistingKeyWithoutItsLineFeedKeepsWorking) {
  test::SshClient client(client_home, {bin, test::tools()});
  std::string old_key = side_public();
  test::write_text(server->authorized_keys(), "# the Mac's own keys\n" + old_key);
  std::string out = install_once();
  EXPECT_NE(out.find("配置完成"), std::string::npos) << out << server->log();
  std::string key = *remote::public_key();
  EXPECT_EQ(test::read_text(server->authorized_keys()), "# the Mac's own keys\n" + old_key + "\n" + key + "\n");

  // Each key alone logs in: the other one's files are put aside.
  fs::path ssh = client_home / ".ssh";
  for (const auto& [aside, name] : {std::pair{ssh / "id_ed25519", "the old key"}, {ssh / "id_ecdsa", "the new key"}}) {
    fs::rename(aside, aside.string() + ".aside");
    auto info = Bridge().call("remote_check", args(mac()));
    EXPECT_TRUE(info) << name << ": " << (info ? "" : info.error());
    fs::rename(aside.string() + ".aside", aside);
  }
}

TEST_F(KeyInstall, AKeyThatDidNotLandIsReportedAsAFailure) {
  test::SshClient client(client_home, {bin, test::tools()});
  give_side_key();
  fs::create_directories(server->authorized_keys());  // a folder where the file should be
  std::string out = install_once();
  EXPECT_NE(out.find("配置失败，请检查地址、用户名和密码"), std::string::npos) << out;
  EXPECT_EQ(out.find("配置完成"), std::string::npos) << out;
}

TEST_F(KeyInstall, WithoutATerminalTheCallGivesTheCommandToRunByHand) {
  test::SshClient client(client_home);
  ASSERT_TRUE(remote::public_key());
  test::ScopedEnv path("PATH", (dir / "empty").string());
  util::refresh_env();
  auto answer = Bridge().call("remote_authorize", args(mac()));
  util::refresh_env();
  ASSERT_FALSE(answer);
  fs::path script;
  for (const auto& e : fs::directory_iterator(client_home))
    if (e.path().filename().string().starts_with("vellacor-authorize-")) script = e.path() / "vellacor-authorize.command";
  ASSERT_TRUE(fs::exists(script));
  EXPECT_EQ(answer.error(), "无法打开终端: 没有找到可以打开的终端程序。请自己打开一个终端，运行 sh " +
                                util::sh_quote(script.string()));
  EXPECT_FALSE(fs::exists(tool_log));
}

TEST_F(KeyInstall, FailuresBeforeOpening) {
  test::SshClient client(client_home, {bin});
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

// Which terminal opens the script: the user's choice first, then the
// desktop's, then Debian's default, then the common ones. Each stand-in really
// runs the script.
TEST(ScriptTerminal, TheFirstTerminalFoundRunsTheScript) {
  struct Case {
    std::initializer_list<std::string> present;
    std::optional<std::string> chosen, desktop;
    std::string want;  // the stand-in's log line, "{script}" for the path
  } cases[] = {
      {{"xterm", "x-terminal-emulator"}, std::nullopt, std::nullopt, "x-terminal-emulator\t-e\t{script}"},
      {{"xterm"}, std::nullopt, std::nullopt, "xterm\t-e\t{script}"},
      {{"gnome-terminal", "konsole", "x-terminal-emulator"}, std::nullopt, "KDE", "konsole\t-e\t{script}"},
      {{"gnome-terminal", "x-terminal-emulator"}, std::nullopt, "ubuntu:GNOME", "gnome-terminal\t--\t{script}"},
      {{"xfce4-terminal", "x-terminal-emulator"}, std::nullopt, "XFCE", "xfce4-terminal\t-x\t{script}"},
      {{"xdg-terminal-exec", "x-terminal-emulator"}, std::nullopt, "KDE", "xdg-terminal-exec\t{script}"},
      {{"kitty", "xdg-terminal-exec"}, "kitty", std::nullopt, "kitty\t{script}"},
      {{"my-term", "xterm"}, "my-term", std::nullopt, "my-term\t-e\t{script}"},
      {{"wezterm"}, "gone-term", "Unknown", "wezterm\tstart\t--\t{script}"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::path bin = terminals(dir / "bin", c.present);
    // Only the stand-ins and what they and the script need are on the path.
    for (const char* tool : {"/bin/bash", "/usr/bin/basename", "/usr/bin/dirname"})
      fs::create_symlink(tool, bin / fs::path(tool).filename());
    fs::path script = dir / "a 'b'" / "run me.command";
    test::write_text(script, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
    fs::permissions(script, fs::perms(0755));
    test::ScopedEnv path("PATH", bin.string());
    test::ScopedEnv log("KMB_TOOL_LOG", (dir / "tools.log").string());
    test::ScopedEnv chosen("TERMINAL", c.chosen);
    test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
    ASSERT_TRUE(remote::open_script(script)) << c.want;
    EXPECT_EQ(wait_for_text(script.parent_path() / "ran", {"ran"}), "ran\n") << c.want;
    EXPECT_EQ(test::read_text(dir / "tools.log"), util::replace_all(c.want, "{script}", script.string()) + "\n");
  }
}

}  // namespace
