#include "platform/linux/shell/gtk.h"

namespace platform::shell::gtk {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

constexpr std::string_view kDeliver = "window.__kelpmoor.deliver([";

}  // namespace

void on_main(std::function<void()> f) {
  // An idle source rather than g_main_context_invoke: that one would run at
  // once when called on the main thread, and a burst would not be batched.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(f)),
                  [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Status Events::emit(std::string_view event, std::string payload) {
  if (!Json::accept(payload)) return fail("event {}: the payload is not JSON", event);
  std::string_view one = payload;
  queue(event, {&one, 1});
  return {};
}

Status Events::emit_written(std::string_view event, std::string_view payload) {
  queue(event, {&payload, 1});
  return {};
}

Status Events::emit_written_each(std::string_view event, std::span<const std::string_view> payloads) {
  queue(event, payloads);
  return {};
}

void Events::queue(std::string_view event, std::span<const std::string_view> payloads) {
  if (payloads.empty()) return;
  std::string name;
  util::json::append_string(name, event);
  bool schedule;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (closed_) return;
    for (std::string_view payload : payloads) {
      if (queued_++ == 0) {
        script_.clear();
        script_ += kDeliver;
      } else {
        script_ += ',';
      }
      script_ += '[';
      script_ += name;
      script_ += ',';
      script_ += payload;
      script_ += ']';
    }
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) on_main([self = shared_from_this()] { self->flush(); });
}

void Events::exit(int code) {
  on_main([self = shared_from_this(), code] {
    std::unique_lock<std::mutex> l(self->lock_);
    if (self->closed_) return;
    l.unlock();
    self->exit_(code);
  });
}

void Events::attach(WebKitWebView* view) {
  attach([view](std::string script) {
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

void Events::attach(std::function<void(std::string script)> deliver) { deliver_ = std::move(deliver); }

void Events::detach() {
  deliver_ = nullptr;
  std::lock_guard<std::mutex> l(lock_);
  closed_ = true;
  script_.clear();
  queued_ = 0;
}

void Events::set_ready(bool ready) {
  ready_ = ready;
  if (ready) flush();
}

void Events::flush() {
  std::string script;
  {
    std::lock_guard<std::mutex> l(lock_);
    scheduled_ = false;
    // Until the page is ready the events wait; set_ready flushes them.
    if (!ready_ || !deliver_ || queued_ == 0) return;
    script_ += "])";
    script.swap(script_);
    script_.reserve(script.size());  // the next batch is likely as large
    queued_ = 0;
  }
  deliver_(std::move(script));
}

}  // namespace platform::shell::gtk
