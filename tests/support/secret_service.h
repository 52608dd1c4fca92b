// Secret Services for tests: a private D-Bus session bus, the real
// gnome-keyring on it, and a stand-in owner of org.freedesktop.secrets that
// never answers. GLib and libsecret keep the first session connection of a
// process, so a test process uses one bus.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace test {

// A child process started for a test, stopped (SIGTERM) and reaped with the object.
class Daemon {
 public:
  // `input` is written to the child's standard input, which is then closed.
  // With `first_line`, its standard output is read up to the first newline.
  Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env,
         const std::string& input = "", std::string* first_line = nullptr);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// No session bus for the object's life, and none to autolaunch: no Secret
// Service is reachable.
struct NoSessionBus {
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv display{"DISPLAY", std::nullopt};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

// dbus-daemon with a bus of its own and no activatable services.
// DBUS_SESSION_BUS_ADDRESS names it for the object's life.
class SessionBus {
 public:
  SessionBus();
  const std::string& address() const { return address_; }
  // Waits until someone owns `name` on this bus.
  bool wait_for_owner(const std::string& name);

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<Daemon> daemon_;
  std::optional<ScopedEnv> env_;
};

// gnome-keyring-daemon's Secret Service on `bus`, its login keyring created
// and unlocked with a password, kept in a folder of its own.
class GnomeKeyring {
 public:
  explicit GnomeKeyring(SessionBus& bus);
  bool ready() const { return ready_; }
  // Locks every collection, as the screen lock would.
  bool lock_all();

 private:
  TempDir home_;
  std::unique_ptr<Daemon> daemon_;
  bool ready_ = false;
};

// Owns org.freedesktop.secrets on `bus` and never answers a call, like a
// service that hangs.
class SilentSecretService {
 public:
  explicit SilentSecretService(SessionBus& bus);
  ~SilentSecretService();
  SilentSecretService(const SilentSecretService&) = delete;
  bool ready() const { return filter_ != 0; }

 private:
  GDBusConnection* connection_ = nullptr;
  unsigned filter_ = 0;
};

}  // namespace test
