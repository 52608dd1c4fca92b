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
    if (!answer.by_reply && answer.page != page_) return;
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
  // The script is written once, reserved for the answers' texts; an answer's
  // text goes in as a string literal for the page to parse.
  std::size_t size = 64;
  for (const Answer& a : batch)
    if (!a.by_reply) size += a.text.size() + a.text.size() / 8 + 48;
  std::string answers, pickups;
  answers.reserve(size);
  for (Answer& a : batch) {
    if (a.by_reply) {
      auto it = kept_.find(a.id);
      if (it == kept_.end()) continue;
      if (!a.ok) {
        webkit_script_message_reply_return_error_message(it->second.reply, a.text.c_str());
        webkit_script_message_reply_unref(it->second.reply);
        kept_.erase(it);
        continue;
      }
      it->second.text = std::move(a.text);
      it->second.asked = true;
      pickups += util::fmt("ipc.postMessage('{{\"cmd\":\"shell:pickup\",\"id\":{}}}');", a.id);
      continue;
    }
    answers += answers.empty() ? "window.__kelpmoor?.answer?.([[" : ",[";
    answers += std::to_string(a.id);
    answers += a.ok ? ",true," : ",false,";
    // In ASCII alone, so that the web view holds the script one byte per
    // character (one character past ASCII would make it two, for a quarter
    // of a megabyte of icon).
    if (a.ok) held_.write(answers, a.text);
    else util::json::append_ascii_string(answers, a.text);
    answers += ']';
  }
  if (!view_) return;
  std::string script = std::move(answers);
  if (!script.empty()) script += "]);";
  if (!pickups.empty()) script += "{const ipc = window.webkit.messageHandlers.ipc;" + pickups + "}";
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

Resolver Calls::by_reply(WebKitScriptMessageReply* reply, std::string cmd) {
  std::uint64_t number = ++last_kept_;
  kept_[number] = {webkit_script_message_reply_ref(reply), std::move(cmd), {}, false};
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [self = shared_from_this(), once, number](Result<std::string> result) {
    if (once->exchange(true)) return;
    bool ok = bool(result);
    self->give({0, number, ok, ok ? std::move(*result) : std::move(result.error()), true});
  };
}

void Calls::pick_up(std::uint64_t number, JSCContext* context) {
  auto it = kept_.find(number);
  if (it == kept_.end() || !it->second.asked) return;
  Kept kept = std::move(it->second);
  kept_.erase(it);
  // Past some depth JavaScriptCore makes no value, or WebKit sends undefined
  // for it, without a word: such answers are refused before.
  JSCValue* value =
      util::json::parse(kept.text, kAnswerDepth) ? jsc_value_new_from_json(context, kept.text.c_str()) : nullptr;
  if (jsc_context_get_exception(context) || (value && jsc_value_is_undefined(value))) {
    jsc_context_clear_exception(context);
    g_clear_object(&value);
  }
  if (value) {
    webkit_script_message_reply_return_value(kept.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(kept.reply,
                                                     util::fmt("the answer of {} is not JSON", kept.cmd).c_str());
  }
  webkit_script_message_reply_unref(kept.reply);
}

void Calls::attach(WebKitWebView* view) { view_ = view; }

void Calls::detach() {
  view_ = nullptr;
  new_page();
  for (auto& [number, kept] : kept_) webkit_script_message_reply_unref(kept.reply);
  kept_.clear();
}

void Calls::new_page() {
  {
    std::lock_guard<std::mutex> l(lock_);
    ++page_;
    std::erase_if(queue_, [](const Answer& a) { return !a.by_reply; });
  }
  held_.clear();
  // A pickup asked of the page before is lost with it. A kept reply whose
  // command still runs is picked up by the next page.
  std::erase_if(kept_, [](auto& entry) {
    if (entry.second.asked) webkit_script_message_reply_unref(entry.second.reply);
    return entry.second.asked;
  });
}

}  // namespace platform::shell::gtk
