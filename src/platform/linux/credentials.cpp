// The API key in the Secret Service (gnome-keyring, KWallet, …) through
// libsecret: one entry of a fixed schema. Every call carries a GCancellable
// that a timer cancels, so a missing or stuck service never blocks a command.
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::credentials {

namespace {

constexpr auto kDeadline = std::chrono::seconds(3);
constexpr const char* kAccount = "ai-api-key";

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "app.vellacor.kelpmoor.Credential";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

// A cancellable that cancels itself when the deadline passes.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    timer_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock<std::mutex> l(lock_);
      wake_.wait_for(l, stop, kDeadline, [] { return false; });
      if (stop.stop_requested()) return;
      passed_.store(true);
      g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    timer_.request_stop();
    timer_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }

  // The failure's text, in our own words when the deadline cut the call off.
  std::string message(GError* error) const {
    bool cut = passed_.load() && error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = take_message(error);
    return cut ? "系统凭据存储没有响应" : text;
  }

 private:
  GCancellable* cancellable_;
  std::atomic<bool> passed_{false};
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::jthread timer_;
};

// The entry as this process last read or wrote it (no value: no entry).
struct Entry {
  std::optional<std::string> value;
};

// The entry is kept for the life of the process: a look-up in the Secret
// Service costs milliseconds, and every settings load asks for the key. Each
// write through here replaces what is kept; a look-up or a write that fails
// forgets it, so the next read asks the service again. A change made behind
// the app's back (another program, a keyring locked after the key was read)
// is not seen. Empty: not known.
std::atomic<std::shared_ptr<const Entry>>& kept() {
  static std::atomic<std::shared_ptr<const Entry>> entry;
  return entry;
}

void keep(std::optional<std::string> value) { kept().store(std::make_shared<const Entry>(std::move(value))); }

void forget() { kept().store(nullptr); }

// The entry in the service; a failure to look it up is the service's text.
Result<std::optional<std::string>> look_up() {
  Deadline deadline;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &error, "account", kAccount,
                                              static_cast<char*>(nullptr));
  if (error) {
    if (secret) secret_password_free(secret);
    return std::unexpected(deadline.message(error));
  }
  if (!secret) return std::nullopt;
  std::string value = secret;
  secret_password_free(secret);
  return value;
}

}  // namespace

std::optional<std::string> read() {
  std::shared_ptr<const Entry> seen = kept().load();
  if (seen) return seen->value;
  auto found = look_up();
  if (!found) {
    forget();
    return std::nullopt;
  }
  // A write since the look-up began has kept its own value: that one stands.
  kept().compare_exchange_strong(seen, std::make_shared<const Entry>(*found));
  return *found;
}

Status set(const std::string& secret) {
  Deadline deadline;
  GError* error = nullptr;
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vellacor AI API Key", secret.c_str(),
                                 deadline.get(), &error, "account", kAccount, static_cast<char*>(nullptr));
  if (!ok || error) {
    forget();
    return std::unexpected(deadline.message(error));
  }
  keep(secret);
  return {};
}

Status remove() {
  Deadline deadline;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), deadline.get(), &error, "account", kAccount,
                             static_cast<char*>(nullptr));
  if (error) {
    forget();
    return std::unexpected(deadline.message(error));
  }
  keep(std::nullopt);
  return {};
}

}  // namespace platform::credentials
