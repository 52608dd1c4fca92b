#include "ai/chat.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string_view>

#include "util/text.h"

namespace ai {

using util::json::Json;

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What came back: the status (0 when no reply arrived), the body and, when
// the exchange broke off, the client's text of why.
struct Reply {
  long status = 0;
  std::string body;
  std::string failure;
  bool too_big = false;  // the body ran, or was announced to run, past kMaxReplySize
};

// libcurl's writer. Taking fewer bytes than given ends the exchange at once.
std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
  auto& reply = *static_cast<Reply*>(out);
  std::size_t bytes = size * n;
  if (bytes > kMaxReplySize - reply.body.size()) {
    reply.too_big = true;
    return 0;
  }
  reply.body.append(data, bytes);
  return bytes;
}

Reply post(const std::string& url, const std::string& key, const std::string& body, int timeout_seconds) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Reply reply;
  std::unique_ptr<CURL, CurlDeleter> curl(initialised ? curl_easy_init() : nullptr);
  if (!curl) {
    reply.failure = "无法初始化 HTTP 客户端";
    return reply;
  }
  std::string auth = "Authorization: Bearer " + key;
  curl_slist* first = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, CurlDeleter> headers(first);
  // No "Expect: 100-continue" round trip before the body.
  if (!first || !curl_slist_append(first, auth.c_str()) || !curl_slist_append(first, "Expect:")) {
    reply.failure = "无法初始化 HTTP 客户端";
    return reply;
  }
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_seconds) * 1000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A length announced past the bound is refused before any of the body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplySize));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Vellacor/1.0.0");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (code == CURLE_FILESIZE_EXCEEDED) reply.too_big = true;
  if (code != CURLE_OK) reply.failure = error[0] ? error : curl_easy_strerror(code);
  return reply;
}

constexpr util::json::Step kExplanation[] = {"error", "message"};
constexpr util::json::Step kAnswer[] = {"choices", std::size_t{0}, "message", "content"};

// The service's own explanation of a refusal, else the body's text; its
// first kMaxDetailSize bytes at most.
std::string detail(std::string_view body) {
  auto explanation = util::json::text_at(body, kExplanation);
  if (explanation && *explanation) return std::string(util::utf8_head(**explanation, kMaxDetailSize));
  // Only the start of the body is made text. Every byte decodes to one byte
  // or more, so a character that this start cuts short decodes past the
  // limit, and the cut at the limit drops it.
  std::string text = util::lossy_utf8(body.substr(0, kMaxDetailSize + 4));
  return std::string(util::utf8_head(text, kMaxDetailSize));
}

}  // namespace

Result<std::string> chat(const settings::AiSettings& ai, const Json& messages, bool json_mode,
                         int timeout_seconds) {
  std::string key(util::trim(ai.apiKey));
  if (key.empty()) return fail("还没有配置 AI，请先到「设置」里填写 API Key");
  auto [base_url, model] = ai.endpoint();
  if (base_url.empty() || model.empty()) return fail("请在设置中填写接口地址和模型名称");

  Json body = {{"model", model}, {"messages", messages}, {"temperature", 0.2}};
  if (json_mode) body["response_format"] = {{"type", "json_object"}};
  Reply reply = post(base_url + "/chat/completions", key, util::json::dump(body), timeout_seconds);

  if (reply.too_big) return fail("AI 接口返回的内容超过 {} MiB，已停止接收", kMaxReplySize >> 20);
  // No reply came, or the one that came was a redirect that could not be
  // followed (too many, to another protocol, to a place that did not answer).
  bool redirect = reply.status >= 300 && reply.status < 400;
  if (reply.status == 0 || (redirect && !reply.failure.empty()))
    return fail("连接 AI 接口失败：{}", reply.failure);
  if (reply.status >= 400) {
    // A body that broke off counts as empty.
    std::string why = detail(reply.failure.empty() ? reply.body : std::string());
    switch (reply.status) {
      case 401:
      case 403:
        return fail("API Key 无效或没有权限（{}）：{}", reply.status, why);
      case 402:
        return fail("账户余额不足，请到 AI 平台充值");
      case 429:
        return fail("请求太频繁或额度用完，请稍后再试");
      default:
        return fail("AI 接口返回错误 {}：{}", reply.status, why);
    }
  }
  Result<std::optional<std::string>> parsed =
      reply.failure.empty() ? util::json::text_at(reply.body, kAnswer) : fail("{}", reply.failure);
  auto text = util::ctx(std::move(parsed), "解析 AI 返回失败");
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail("AI 没有返回内容");
  return std::move(**text);
}

Result<std::string> test_connection() {
  settings::Settings s = settings::load();
  Json messages = Json::array({{{"role", "user"}, {"content", "请只回复：连接成功"}}});
  auto text = chat(s.ai, messages, false, 30);
  if (!text) return text;
  return util::fmt("{}：{}", s.ai.endpoint().model, util::trim(*text));
}

}  // namespace ai
