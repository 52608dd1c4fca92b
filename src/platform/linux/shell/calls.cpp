#include <atomic>

#include "platform/linux/shell/gtk.h"

namespace platform::shell::gtk {

namespace {

// How deep an answer by value may nest: a record holding an argument of the
// page, which is bounded by util::json::kMaxDepth.
constexpr std::size_t kAnswerDepth = 2 * util::json::kMaxDepth;

}  // namespace

Resolver Calls::by_script(std::uint64_t id, std::string cmd) {
  std::uint64_t page;
  {
    std::lock_guard<std::mutex> l(lock_);
    page = page_;
  }
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [self = shared_from_this(), once, page, id, cmd = std::move(cmd)](Result<std::string> result) {
    if (once->exchange(true)) return;
    if (result) self->give({page, id, true, std::move(*result)});
    else self->give({page, id, false, std::move(result.error())});
  };
}

void Calls::give(Answer answer) {
  bool schedule;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (answer.page != page_) return;
    queue_.push_back(std::move(answer));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) on_main([self = shared_from_this()] { self->flush(); });
}

void Calls::flush() {
  std::vector<Answer> batch;
  {
    std::lock_guard<std::mutex> l(lock_);
    scheduled_ = false;
    batch.swap(queue_);
  }
  if (batch.empty() || !view_) return;
  std::string script = "window.__kelpmoor?.answer?.([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i) script += ',';
    script += '[';
    script += std::to_string(batch[i].id);
    script += batch[i].ok ? ",true," : ",false,";
    script += util::json::dump(Json(std::move(batch[i].text)));
    script += ']';
  }
  script += "])";
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

Resolver Calls::by_reply(WebKitScriptMessageReply* reply, std::string cmd) {
  auto slot = std::make_shared<std::atomic<WebKitScriptMessageReply*>>(webkit_script_message_reply_ref(reply));
  return [self = shared_from_this(), slot, cmd = std::move(cmd)](Result<std::string> result) {
    WebKitScriptMessageReply* r = slot->exchange(nullptr);
    if (!r) return;
    on_main([self, r, cmd, result = std::move(result)] {
      self->reply(r, cmd, result);
      webkit_script_message_reply_unref(r);
    });
  };
}

void Calls::reply(WebKitScriptMessageReply* reply, const std::string& cmd, const Result<std::string>& result) {
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    return;
  }
  // Made once on the main thread and kept for the life of the process.
  static JSCContext* values = jsc_context_new();
  // Past some depth JavaScriptCore makes no value, or WebKit sends undefined
  // for it, without a word: such answers are refused before.
  JSCValue* value =
      util::json::parse(*result, kAnswerDepth) ? jsc_value_new_from_json(values, result->c_str()) : nullptr;
  if (jsc_context_get_exception(values) || (value && jsc_value_is_undefined(value))) {
    jsc_context_clear_exception(values);
    g_clear_object(&value);
  }
  if (value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, util::fmt("the answer of {} is not JSON", cmd).c_str());
  }
}

void Calls::attach(WebKitWebView* view) { view_ = view; }

void Calls::detach() {
  view_ = nullptr;
  new_page();
}

void Calls::new_page() {
  std::lock_guard<std::mutex> l(lock_);
  ++page_;
  queue_.clear();
}

}  // namespace platform::shell::gtk
