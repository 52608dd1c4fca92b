// A real sshd on 127.0.0.1 for the remote-Mac tests, with its own host key
// and configuration, and the client side with a home folder of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace test {

// A port on 127.0.0.1 that nothing listens on (at the time of asking).
std::uint16_t free_port();

// The name of the user the tests run as.
std::string user_name();

// sshd in the foreground on a free port. Logins are by key only, for the
// user the tests run as; the login's HOME and SHELL are `home` and `shell`,
// so that the remote side's start-up files are the test's.
class SshServer {
 public:
  // `dir`: where the host key, the configuration and the log go.
  SshServer(const fs::path& dir, const fs::path& home, const std::string& shell);
  ~SshServer();
  SshServer(const SshServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The login's authorized_keys (in `home`), and a second file sshd also
  // reads, for keys the login's own file should not hold.
  fs::path authorized_keys() const { return home_ / ".ssh" / "authorized_keys"; }
  fs::path extra_keys() const { return dir_ / "extra_keys"; }
  // The host key's public line.
  std::string host_key() const;
  std::string log() const;

 private:
  // Starts sshd on port_; false when the port was taken before it bound.
  bool listen(const std::string& shell);

  fs::path dir_, home_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The ssh client's side: HOME, PATH, SHELL and TMPDIR of the test process
// point into `home` for the scope, and ssh finds its keys and known hosts
// under that HOME. (ssh takes "~" from the password database, not from HOME;
// a small wrapper first on PATH hands the real ssh a configuration with
// HOME's files.) `extra_path` goes first on PATH.
class SshClient {
 public:
  explicit SshClient(const fs::path& home, const std::vector<fs::path>& extra_path = {});
  ~SshClient();
  SshClient(const SshClient&) = delete;

  fs::path known_hosts() const { return home_ / ".ssh" / "known_hosts"; }

 private:
  fs::path home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The folder of the stand-in tools.
fs::path tools();

}  // namespace test
