/*
 * Runs a private sshd on the loopback address for tests and prepares a client environment to reach
 * it. SshServer makes a host key, writes a config, starts sshd on a port from free_port and waits
 * until its log says it listens and a connection succeeds, trying a new port when the chosen one
 * was taken. SshClient writes an ssh wrapper with its own config into a test home, puts it early
 * on PATH and sets HOME and related variables through ScopedEnv objects, which restore them when
 * the client is destroyed.
 */
#include "support/ssh_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "util/process.h"
#include "util/shell_env.h"

namespace test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool accepts(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

void run(util::Command c) {
  // Throws when the command cannot start or does not end ok, with its standard error or the start
  // error as the message.
  auto out = util::exec(std::move(c), test::kToolDeadline);
  if (!out || !out->ok)
    throw std::runtime_error("test: command failed: " + (out ? out->stderr : out.error()));
}

}  // namespace

std::uint16_t free_port() {
  // Binding port 0 makes the kernel pick an unused port, read back with getsockname; the socket
  // then closes, so the port is free only at that moment, which the constructor's retry allows
  // for.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("test: no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

std::string user_name() {
  struct passwd* pw = ::getpwuid(::getuid());
  // With no passwd entry for the user, "root" is given.
  return pw ? pw->pw_name : "root";
}

SshServer::SshServer(const fs::path& dir, const fs::path& home, const std::string& shell)
    : dir_(dir), home_(home) {
  fs::create_directories(dir_);
  fs::create_directories(home_ / ".ssh");
  // sshd's privilege separation folder; the service's start-up makes it.
  fs::create_directories("/run/sshd");
  run(util::Command("ssh-keygen")
          .arg_list({"-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host_key").string()}));
  // extra_keys starts empty so sshd finds the second authorized keys file present.
  write_text(extra_keys(), "");
  // A free port may be taken by another test between its choice and sshd's
  // bind; then another port is tried. Only sshd's own word that it listens
  // counts: a connection may reach whoever took the port.
  for (int attempt = 0;; ++attempt) {
    port_ = free_port();
    if (listen(shell)) return;
    if (attempt == 4) throw std::runtime_error("test: sshd found no free port: " + log());
  }
}

bool SshServer::listen(const std::string& shell) {
  // StrictModes no lets sshd use key files in test folders whatever their owners and modes; SetEnv
  // gives each session the test home and shell.
  write_text(dir_ / "sshd_config", "Port " + std::to_string(port_) +
                                       "\n"
                                       "ListenAddress 127.0.0.1\n"
                                       "HostKey " +
                                       (dir_ / "host_key").string() +
                                       "\n"
                                       "PidFile none\n"
                                       "AuthorizedKeysFile " +
                                       authorized_keys().string() + " " + extra_keys().string() +
                                       "\n"
                                       "PermitRootLogin prohibit-password\n"
                                       "StrictModes no\n"
                                       "UsePAM no\n"
                                       "PasswordAuthentication no\n"
                                       "KbdInteractiveAuthentication no\n"
                                       "SetEnv HOME=" +
                                       home_.string() + " SHELL=" + shell + "\n");
  // Emptied before each start, so an earlier attempt's lines cannot satisfy the wait.
  write_text(dir_ / "sshd.log", "");
  util::Command sshd("/usr/sbin/sshd");
  sshd.arg_list({"-D", "-f", (dir_ / "sshd_config").string(), "-E", (dir_ / "sshd.log").string()});
  sshd.in = util::Stdio::null;
  auto child = util::spawn(sshd);
  if (!child) throw std::runtime_error("test: sshd: " + child.error());
  pid_ = child->pid;
  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both are needed: a connection alone might reach another process holding the port, so the log
  // line has to come too.
  while (log().find(listening) == std::string::npos || !accepts(port_)) {
    // WNOHANG reaps sshd only if it has already ended; pid_ becomes -1 so the destructor does not
    // signal that pid.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      if (log().find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("test: sshd ended: " + log());
    }
    // At most 20 s, polled every 20 ms.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test: sshd does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

SshServer::~SshServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string SshServer::host_key() const { return read_text(dir_ / "host_key.pub"); }
std::string SshServer::log() const { return read_text(dir_ / "sshd.log"); }

SshClient::SshClient(const fs::path& home, const std::vector<fs::path>& extra_path) : home_(home) {
  fs::path ssh = home_ / ".ssh";
  fs::path bin = home_ / "test-bin";
  fs::create_directories(ssh);
  auto quoted = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  // The client's own keys (the default one, and a second one some tests
  // authorise on the side) and known hosts, and no system-wide settings.
  write_text(ssh / "test_config", "IdentityFile " + quoted(ssh / "id_ed25519") + "\n" + "IdentityFile " +
                                      quoted(ssh / "id_ecdsa") + "\n" + "IdentitiesOnly yes\n" +
                                      "UserKnownHostsFile " + quoted(ssh / "known_hosts") + "\n" +
                                      "GlobalKnownHostsFile /dev/null\n");
  // The wrapper adds -F test_config to every run, so ssh uses the test's keys and known hosts;
  // $HOME is read when it runs.
  write_text(bin / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F \"$HOME/.ssh/test_config\" \"$@\"\n");
  fs::permissions(bin / "ssh", fs::perms(0755));
  std::string path;
  for (const auto& p : extra_path) path += p.string() + ":";
  // extra_path first, then the wrapper's folder ahead of /usr/bin, so "ssh" finds the wrapper.
  path += bin.string() + ":/usr/bin:/bin";
  env_.push_back(std::make_unique<ScopedEnv>("HOME", home_.string()));
  env_.push_back(std::make_unique<ScopedEnv>("PATH", path));
  env_.push_back(std::make_unique<ScopedEnv>("TMPDIR", home_.string()));
  // nullopt unsets the variable, so no agent of the host is reached.
  env_.push_back(std::make_unique<ScopedEnv>("SSH_AUTH_SOCK", std::nullopt));
  // No login shell to import: the children's search path is PATH's.
  env_.push_back(std::make_unique<ScopedEnv>("SHELL", "/nonexistent/shell"));
  util::refresh_env();
}

SshClient::~SshClient() = default;

fs::path tools() { return source_dir() / "tests" / "tools"; }

}  // namespace test
