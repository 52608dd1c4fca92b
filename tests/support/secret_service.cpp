/*
 * Starts helper processes for Secret Service tests and talks to them over D-Bus. Daemon spawns a
 * child with posix_spawnp, writes it some input and can read the first line of its output.
 * SessionBus runs a private dbus-daemon through Daemon, takes the bus address from that first line
 * and sets DBUS_SESSION_BUS_ADDRESS to it. GnomeKeyring starts gnome-keyring-daemon on that bus
 * and waits until it owns org.freedesktop.secrets; SilentSecretService takes that name itself and
 * drops each incoming call. Both take a SessionBus, which must exist first.
 */
#include "support/secret_service.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace test {

namespace {

// The process's environment with `overrides` ("NAME=value") put over it.
std::vector<std::string> environment(const std::vector<std::string>& overrides) {
  // Overrides come first and an inherited entry whose name matches one is left out, so each name
  // appears once: overrides {"HOME=/x"} over HOME=/root gives only HOME=/x.
  std::vector<std::string> out = overrides;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // An entry with no "=" takes its whole text as the name.
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& o : overrides) overridden |= o.substr(0, o.find('=')) == name;
    if (!overridden) out.push_back(entry);
  }
  return out;
}

// The pointers point into `texts`, which must outlive them and stay unresized; the trailing null
// ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Daemon::Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& input, std::string* first_line) {
  int in[2], out[2];
  // On a pipe failure pid_ stays -1, so running() is false and the destructor does nothing.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipes are close-on-exec; the descriptors dup2 makes in the child as 0 and 1 are not, so
  // the child keeps only those.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (first_line)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = environment(env);
  auto argp = pointers(args);
  auto envp = pointers(envs);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (pid_ > 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  if (pid_ > 0 && first_line) {
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') *first_line += c;
  }
  ::close(out[0]);
}

Daemon::~Daemon() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM then a blocking waitpid: the child is reaped, and the destructor lasts until it exits.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

SessionBus::SessionBus() {
  write_text(
      dir_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() +
                             R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // --print-address=1 makes dbus-daemon print its address on standard output, which Daemon reads
  // into address_ before the constructor goes on.
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string(),
                               "--print-address=1"},
      std::vector<std::string>{}, "", &address_);
  // env_ is optional so the variable is set only once address_ is known; members are destroyed in
  // reverse order, so it is restored before the daemon is stopped.
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

bool SessionBus::wait_for_owner(const std::string& name) {
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!c) return false;
  bool owned = false;
  // Up to 200 tries 50 ms apart, each call waiting at most 5 s; a failed call counts as not owned.
  for (int i = 0; i < 200 && !owned; ++i) {
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(c);
  return owned;
}

GnomeKeyring::GnomeKeyring(SessionBus& bus) {
  fs::create_directories(home_ / "run");
  // The runtime folder gets exactly mode 0700, replacing whatever the umask left.
  fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + home_.path().string(),
                               "XDG_DATA_HOME=" + (home_ / "data").string(),
                               "XDG_RUNTIME_DIR=" + (home_ / "run").string()},
      "keyring-test-password");
  // Ready only when the child started and the name got an owner within wait_for_owner's tries.
  ready_ = daemon_->running() && bus.wait_for_owner("org.freedesktop.secrets");
}

bool GnomeKeyring::lock_all() {
  GError* error = nullptr;
  // libsecret uses the process's session connection, so this reaches the bus that
  // DBUS_SESSION_BUS_ADDRESS named when the process first connected.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return false;
  }
  GList* collections = secret_service_get_collections(service);
  gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  // True only when locking raised no error and locked at least one collection; with no collections
  // it is false.
  bool ok = !error && locked > 0;
  g_clear_error(&error);
  return ok;
}

namespace {

// Swallows every method call addressed to the connection; it is never answered.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Outgoing messages and incoming replies, signals and errors pass unchanged; for a dropped call
  // the filter releases the message and returns null, so GDBus delivers nothing.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  g_object_unref(message);
  return nullptr;
}

}  // namespace

SilentSecretService::SilentSecretService(SessionBus& bus) {
  connection_ = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) return;
  GVariant* r = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return;
  guint reply = 0;
  g_variant_get(r, "(u)", &reply);
  g_variant_unref(r);
  // With do-not-queue a name already owned is refused rather than queued; then no filter is added
  // and ready() stays false.
  if (reply == 1 /* primary owner */)
    filter_ = g_dbus_connection_add_filter(connection_, drop_calls, nullptr, nullptr);
}

SilentSecretService::~SilentSecretService() {
  if (!connection_) return;
  // The filter comes off before the connection closes.
  if (filter_) g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

}  // namespace test
