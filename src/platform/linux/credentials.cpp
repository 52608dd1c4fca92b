// The API key in the Secret Service (gnome-keyring, KWallet, …) through
// libsecret: one entry of a fixed schema. Every call carries a GCancellable
// that a timer cancels, so a missing or stuck service never blocks a command.
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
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

// A cancellable that cancels itself when the deadline passes.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    timer_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock<std::mutex> l(lock_);
      wake_.wait_for(l, stop, kDeadline, [] { return false; });
      if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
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

 private:
  GCancellable* cancellable_;
  std::mutex lock_;
  std::condition_variable_any wake_;
  std::jthread timer_;
};

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<std::string> read() {
  Deadline deadline;
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &error, "account", kAccount,
                                              static_cast<char*>(nullptr));
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::string value = secret;
  secret_password_free(secret);
  return value;
}

Status set(const std::string& secret) {
  Deadline deadline;
  GError* error = nullptr;
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vellacor AI API Key", secret.c_str(),
                                 deadline.get(), &error, "account", kAccount, static_cast<char*>(nullptr));
  if (!ok || error) return std::unexpected(take_message(error));
  return {};
}

Status remove() {
  Deadline deadline;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), deadline.get(), &error, "account", kAccount,
                             static_cast<char*>(nullptr));
  if (error) return std::unexpected(take_message(error));
  return {};
}

}  // namespace platform::credentials
