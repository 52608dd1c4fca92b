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
  return emit_written(event, payload);
}

Status Events::emit_written(std::string_view event, std::string_view payload) {
  queue(event, 1, [payload](std::size_t, std::string& out) { out += payload; });
  return {};
}

Status Events::emit_written_by(std::string_view event, std::size_t count, const PayloadWriter& write) {
  queue(event, count, write);
  return {};
}

void Events::queue(std::string_view event, std::size_t count, const PayloadWriter& write) {
  if (count == 0) return;
  std::string name;
  util::json::append_string(name, event);
  bool schedule;
  {
    std::unique_lock<std::mutex> l(lock_);
    // The main thread never waits: it is the one that sends the script.
    if (std::this_thread::get_id() != main_)
      taken_.wait(l, [this] { return closed_ || script_.size() < kWaitingBytes; });
    if (closed_) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (queued_++ == 0) {
        script_.clear();
        script_ += kDeliver;
      } else {
        script_ += ',';
      }
      script_ += '[';
      script_ += name;
      script_ += ',';
      write(i, script_);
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
  attach([this, view](std::string_view script) {
    ++in_flight_;
    // WebKit copies the script before this returns.
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        delivered, new std::shared_ptr<Events>(shared_from_this()));
  });
}

void Events::attach(std::function<void(std::string_view script)> deliver) { deliver_ = std::move(deliver); }

void Events::detach() {
  deliver_ = nullptr;
  {
    std::lock_guard<std::mutex> l(lock_);
    closed_ = true;
    script_.clear();
    queued_ = 0;
  }
  taken_.notify_all();
}

void Events::set_ready(bool ready) {
  ready_ = ready;
  if (ready) flush();
}

void Events::flush() {
  {
    std::lock_guard<std::mutex> l(lock_);
    // The end of a script in flight flushes again; until then scheduled_
    // stays set, so emitting schedules nothing more.
    if (in_flight_ >= kInFlight) return;
    scheduled_ = false;
    // Until the page is ready the events wait; set_ready flushes them.
    if (!ready_ || !deliver_ || queued_ == 0) return;
    script_ += "])";
    sending_.clear();
    script_.swap(sending_);
    queued_ = 0;
  }
  taken_.notify_all();
  deliver_(sending_);
  // The buffer of a backlog is not kept once it is delivered.
  if (sending_.capacity() > kWaitingBytes) std::string().swap(sending_);
}

void Events::delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Events>> self(static_cast<std::shared_ptr<Events>*>(data));
  // The script's value (undefined) or its failure (a page without the
  // entry point, a page gone) is of no interest.
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
  --(*self)->in_flight_;
  (*self)->flush();
}

}  // namespace platform::shell::gtk
