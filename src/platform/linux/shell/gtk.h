// Inside the GTK shell: the main-thread helpers and the parts of the window
// (events, dialogs, opener, drops) that window.cpp puts together.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_handle.h"
#include "platform/linux/shell/held.h"
#include "platform/shell.h"
#include "util/json.h"

namespace platform::shell::gtk {

using util::json::Json;

// Runs `f` on the main loop's next turn, whichever thread calls.
void on_main(std::function<void()> f);

// A shell function of the page ("shell:open_dialog", ...): reads its JSON
// arguments and answers through the resolver. Main thread only.
using Function = void (*)(GtkWindow* window, const Json& args, Resolver resolve);

void open_dialog(GtkWindow* window, const Json& args, Resolver resolve);
void save_dialog(GtkWindow* window, const Json& args, Resolver resolve);
void message(GtkWindow* window, const Json& args, Resolver resolve);
void open_url(GtkWindow* window, const Json& args, Resolver resolve);
void open_path(GtkWindow* window, const Json& args, Resolver resolve);
void reveal(GtkWindow* window, const Json& args, Resolver resolve);

// The value of an optional text argument ("" when missing or not text).
std::string text_arg(const Json& args, const char* key);

// The application handle of the window: events from any thread are queued
// and delivered to the page on the main loop, many per script evaluation,
// in the order of emission; nothing is delivered before the page is ready.
// At most kInFlight scripts are with the page at a time; what comes
// meanwhile gathers into the next one. A thread other than the main one that
// emits while the waiting script holds kWaitingBytes waits until the page has
// taken it, so a child printing faster than the page reads slows down
// instead of piling up memory (nothing is dropped, the order stays).
// A script stays here until the page has finished it: when the page's web
// process dies, the events of the scripts it had not finished go to the next
// page, before those queued since.
class Events : public AppHandle, public std::enable_shared_from_this<Events> {
 public:
  static constexpr int kInFlight = 2;
  static constexpr std::size_t kWaitingBytes = 4 << 20;

  // Made on the main thread.
  explicit Events(std::function<void(int)> exit) : exit_(std::move(exit)) {}
  Status emit(std::string_view event, std::string payload) override;
  Status emit_written(std::string_view event, std::string_view payload) override;
  Status emit_written_by(std::string_view event, std::size_t count, const PayloadWriter& write) override;
  void exit(int code) override;

  // Main thread only. Each batch's script is evaluated in `view`; a bench
  // without a web view takes the scripts through `deliver` instead, each
  // done with when it returns (its buffer is written again for a later batch).
  void attach(WebKitWebView* view);
  void attach(std::function<void(std::string_view script)> deliver);
  void detach();  // the window is gone: later events are dropped
  void set_ready(bool ready);
  // The page's web process died. The events of every script it had not
  // finished go back before those queued since, and all of them wait for a
  // next page to say it is ready.
  void take_back();
  // No page will come again, though the window stays: what is queued and
  // what comes later is dropped, and no thread waits for the page.
  void abandon();

 private:
  // A script given to the web view, kept until the page has finished it.
  struct Sent {
    std::uint64_t number;
    std::string script;  // "window.__kelpmoor.deliver([…])"
    std::size_t count;   // its events
  };

  // Main thread only.
  void flush();
  void forget(std::uint64_t sent);   // a script's events are done with
  void recycle(std::string buffer);  // a script's buffer may take a later one
  static void delivered(GObject* view, GAsyncResult* result, gpointer data);

  std::function<void(int)> exit_;
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex lock_;
  std::condition_variable taken_;  // the waiting script went to the page, or the window closed
  void queue(std::string_view event, std::size_t count, const PayloadWriter& write);

  // The script that delivers the events queued so far, written as they come:
  // "window.__kelpmoor.deliver([[name,payload],…" without its end.
  std::string script_;      // guarded by lock_
  std::size_t queued_ = 0;  // events in script_, guarded by lock_
  bool scheduled_ = false;  // a flush will come; guarded by lock_
  bool closed_ = false;     // guarded by lock_
  bool dropping_ = false;   // no page will come; guarded by lock_
  // The buffer of a finished script, which takes the next batch (no
  // allocation, and no fresh pages to fault in, per batch).
  std::string spare_;                              // main thread
  std::function<void(std::string_view)> deliver_;  // main thread
  WebKitWebView* view_ = nullptr;                  // main thread
  // The scripts given to the view, in the order given: in flight, or failed
  // and kept until the next turn, in case the failure was the page's death.
  std::deque<Sent> sent_;        // main thread
  std::uint64_t last_sent_ = 0;  // main thread
  bool ready_ = false;           // main thread
  int in_flight_ = 0;            // scripts the web view has yet to finish; main thread
};

// Delivers drags of files over the view as "shell:drag-drop" events.
void attach_drops(GtkWidget* view, std::shared_ptr<Events> events);

}  // namespace platform::shell::gtk

namespace platform::shell::gtk {

// The answers to the page's calls, each given exactly once. A call sent as
// JSON text with an id is answered by a script: the page receives the
// answer's JSON text and parses it itself (so records keep the back end's
// key order). A call sent as a plain object (outside callers) is answered
// through its kept reply: its value must be made in the JavaScript context
// that WebKit deserialises messages into, which lives only while a message
// is being delivered, so a script makes the page post "shell:pickup" with the
// answer's number and the value is made in that message's turn. Nothing of a
// message's context outlives the turn that delivered it.
class Calls : public std::enable_shared_from_this<Calls> {
 public:
  // Main thread. The resolvers may be called from any thread.
  Resolver by_script(std::uint64_t id, std::string cmd);
  Resolver by_reply(WebKitScriptMessageReply* reply, std::string cmd);
  // The page posted "shell:pickup" for answer `number`: its value is made in
  // `context`, the context of that message, and the kept reply answered.
  void pick_up(std::uint64_t number, JSCContext* context);
  void attach(WebKitWebView* view);
  void detach();    // the window is gone: later answers are dropped
  void new_page();  // a page load started: answers owed to the page before are dropped

 private:
  struct Answer {
    std::uint64_t page, id;
    bool ok;
    std::string text;
    bool by_reply = false;  // id numbers a kept reply
  };
  struct Kept {
    WebKitScriptMessageReply* reply;
    std::string cmd;
    std::string text;    // the answer, once it is there
    bool asked = false;  // the page was asked to pick it up
  };
  void give(Answer answer);  // any thread
  void flush();              // main thread

  std::mutex lock_;
  std::vector<Answer> queue_;           // guarded by lock_
  std::uint64_t page_ = 0;              // guarded by lock_
  bool scheduled_ = false;              // guarded by lock_
  WebKitWebView* view_ = nullptr;       // main thread
  std::map<std::uint64_t, Kept> kept_;  // main thread
  Held held_;                           // the page's long strings; main thread
  std::uint64_t last_kept_ = 0;         // main thread
};

}  // namespace platform::shell::gtk
