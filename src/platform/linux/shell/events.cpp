#include <algorithm>

#include "platform/linux/shell/gtk.h"

namespace platform::shell::gtk {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

constexpr std::string_view kDeliver = "window.__kelpmoor.deliver([";

// What the callback of one script evaluation needs.
struct Delivery {
  std::shared_ptr<Events> events;
  std::uint64_t number;
};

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
      taken_.wait(l, [this] { return closed_ || dropping_ || script_.size() < kWaitingBytes; });
    if (closed_ || dropping_) return;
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

void Events::attach(WebKitWebView* view) { view_ = view; }

void Events::attach(std::function<void(std::string_view script)> deliver) { deliver_ = std::move(deliver); }

void Events::detach() {
  deliver_ = nullptr;
  view_ = nullptr;
  sent_.clear();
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

void Events::take_back() {
  ready_ = false;
  // WebKit fails the scripts of a dead page before it says the page died;
  // any that it has not failed yet are no longer waited for.
  in_flight_ = 0;
  if (sent_.empty()) return;
  std::string events;
  std::size_t count = 0;
  for (Sent& s : sent_) {
    if (count) events += ',';
    count += s.count;
    events.append(s.script, kDeliver.size(), s.script.size() - kDeliver.size() - 2);  // without "])"
  }
  sent_.clear();
  {
    std::lock_guard<std::mutex> l(lock_);
    if (closed_ || dropping_) return;
    if (queued_) {
      events += ',';
      events.append(script_, kDeliver.size());
    }
    script_ = kDeliver;
    script_ += events;
    queued_ += count;
  }
}

void Events::abandon() {
  ready_ = false;
  sent_.clear();
  std::string().swap(spare_);
  {
    std::lock_guard<std::mutex> l(lock_);
    dropping_ = true;
    std::string().swap(script_);
    queued_ = 0;
  }
  taken_.notify_all();
}

void Events::flush() {
  Sent sent{0, {}, 0};
  {
    std::lock_guard<std::mutex> l(lock_);
    // The end of a script in flight flushes again; until then scheduled_
    // stays set, so emitting schedules nothing more.
    if (in_flight_ >= kInFlight) return;
    scheduled_ = false;
    // Until the page is ready the events wait; set_ready flushes them.
    if (!ready_ || !(view_ || deliver_) || queued_ == 0) return;
    script_ += "])";
    spare_.clear();
    script_.swap(spare_);
    sent.count = queued_;
    queued_ = 0;
  }
  taken_.notify_all();
  sent.script = std::move(spare_);
  if (!view_) {
    deliver_(sent.script);
    recycle(std::move(sent.script));
    return;
  }
  sent.number = ++last_sent_;
  ++in_flight_;
  // WebKit copies the script before this returns.
  webkit_web_view_evaluate_javascript(view_, sent.script.data(), gssize(sent.script.size()), nullptr, nullptr,
                                      nullptr, delivered, new Delivery{shared_from_this(), sent.number});
  sent_.push_back(std::move(sent));
}

void Events::recycle(std::string buffer) {
  // The buffer of a backlog is not kept once it is delivered.
  if (buffer.capacity() <= kWaitingBytes && buffer.capacity() > spare_.capacity()) spare_ = std::move(buffer);
}

void Events::forget(std::uint64_t number) {
  auto it = std::ranges::find(sent_, number, &Sent::number);
  if (it == sent_.end()) return;  // taken back for the next page, or the window is gone
  recycle(std::move(it->script));
  sent_.erase(it);
}

void Events::delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool finished = value;
  g_clear_object(&value);
  g_clear_error(&error);
  Events& self = *delivery->events;
  if (std::ranges::find(self.sent_, delivery->number, &Sent::number) == self.sent_.end()) return;
  --self.in_flight_;
  if (finished) {
    self.forget(delivery->number);
    self.flush();
    return;
  }
  // The page failed the script. When its web process died, WebKit fails
  // every script it had and then says so, in the same turn of the main loop:
  // the script is kept until the next turn, for take_back to find. Any other
  // failure (a page without the entry point) is of no interest.
  on_main([events = std::move(delivery->events), number = delivery->number] {
    events->forget(number);
    events->flush();
  });
}

}  // namespace platform::shell::gtk
