// The chat client against a real HTTP server on 127.0.0.1: the request as it
// arrives, every way a reply can fail, the time-out, and the connection test
// through the dispatcher with the settings file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/chat.h"
#include "support/harness.h"
#include "support/local_http.h"
#include "support/secret_service.h"

namespace {

using util::json::Json;

// A failure with literal text (fail() would read braces as placeholders).
Result<std::string> err(std::string message) { return std::unexpected(std::move(message)); }

constexpr std::string_view kKey = "sk-test-7f3a";

struct ChatFixture : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  test::NoSessionBus no_bus;
  test::LocalHttp server;

  settings::AiSettings ai() {
    settings::AiSettings a;
    a.provider = "custom";
    a.apiKey = "  " + std::string(kKey) + "\n";
    a.baseUrl = server.url() + "/v1/";
    a.model = "m-1";
    return a;
  }
  static Json hello() { return Json::parse(R"([{"role":"user","content":"hi"}])"); }
  static std::string answer(std::string_view content) {
    return util::json::dump(Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}});
  }
};

TEST_F(ChatFixture, PostsSortedCompactBodyWithTrimmedBearerKey) {
  server.respond({200, answer("  hello\n")});
  auto r = ai::chat(ai(), hello(), false, 10);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "  hello\n");  // unchanged, not trimmed

  r = ai::chat(ai(), hello(), true, 10);
  ASSERT_TRUE(r) << r.error();

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/chat/completions");
    EXPECT_EQ(req.header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(req.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"hi","role":"user"}],"model":"m-1","temperature":0.2})");
  EXPECT_EQ(reqs[1].body, R"({"messages":[{"content":"hi","role":"user"}],"model":"m-1",)"
                          R"("response_format":{"type":"json_object"},"temperature":0.2})");
}

TEST_F(ChatFixture, RepliesAndTheirMessages) {
  struct Case {
    const char* name;
    test::HttpResponse reply;
    Result<std::string> expected;  // a failure ending in "…" is compared as a prefix
  };
  const Case cases[] = {
      {"401 with the service's message",
       {401, R"({"error":{"message":"Invalid key"}})"},
       err("API Key 无效或没有权限（401）：Invalid key")},
      {"403 with an empty body", {403}, err("API Key 无效或没有权限（403）：")},
      {"402", {402, R"({"error":{"message":"x"}})"}, err("账户余额不足，请到 AI 平台充值")},
      {"429", {429}, err("请求太频繁或额度用完，请稍后再试")},
      {"500 HTML page",
       {500, "<html>\n<b>down</b></html>", "text/html"},
       err("AI 接口返回错误 500：<html>\n<b>down</b></html>")},
      {"400 error not an object",
       {400, R"({"error":"bad"})"},
       err(R"(AI 接口返回错误 400：{"error":"bad"})")},
      {"400 message not text",
       {400, R"({"error":{"message":3}})"},
       err(R"(AI 接口返回错误 400：{"error":{"message":3}})")},
      {"502 body cut short", test::HttpResponse::cut_short(502, "partial", 100),
       err("AI 接口返回错误 502：")},
      {"200 not JSON", {200, "<html>ok</html>"}, err("解析 AI 返回失败: …")},
      {"200 body cut short", test::HttpResponse::cut_short(200, R"({"choices":)", 200),
       err("解析 AI 返回失败: …")},
      {"no choices", {200, R"({"id":"x"})"}, err("AI 没有返回内容")},
      {"choices empty", {200, R"({"choices":[]})"}, err("AI 没有返回内容")},
      {"choices not a list", {200, R"({"choices":{"message":{"content":"x"}}})"}, err("AI 没有返回内容")},
      {"first choice without message", {200, R"({"choices":[{"text":"x"}]})"}, err("AI 没有返回内容")},
      {"content null", {200, R"({"choices":[{"message":{"content":null}}]})"}, err("AI 没有返回内容")},
      {"content a number", {200, R"({"choices":[{"message":{"content":5}}]})"}, err("AI 没有返回内容")},
      {"reply a list", {200, "[]"}, err("AI 没有返回内容")},
      {"content empty text", {200, answer("")}, ""},
      {"second choice ignored",
       {200, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})"},
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond(c.reply);
    auto r = ai::chat(ai(), hello(), false, 10);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << (r ? *r : r.error());
    if (r) {
      EXPECT_EQ(*r, *c.expected);
      continue;
    }
    std::string_view want = c.expected.error();
    if (want.ends_with("…")) {
      want.remove_suffix(std::string_view("…").size());
      EXPECT_TRUE(r.error().starts_with(want) && r.error().size() > want.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), want);
    }
    EXPECT_EQ(r.error().find(kKey), std::string::npos);
  }
}

TEST_F(ChatFixture, MissingKeyOrEndpointSendsNothing) {
  struct Case {
    const char* provider;
    const char* key;
    bool base_url, model;
    const char* message;
  };
  const Case cases[] = {
      {"custom", " \t\n ", true, true, "还没有配置 AI，请先到「设置」里填写 API Key"},
      {"deepseek", "", false, false, "还没有配置 AI，请先到「设置」里填写 API Key"},
      {"custom", "k", false, true, "请在设置中填写接口地址和模型名称"},
      {"custom", "k", true, false, "请在设置中填写接口地址和模型名称"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.key);
    settings::AiSettings a = ai();
    a.provider = c.provider;
    a.apiKey = c.key;
    if (!c.base_url) a.baseUrl = "  ";
    if (!c.model) a.model = "";
    auto r = ai::chat(a, hello(), false, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatFixture, NoReplyIsAConnectionFailure) {
  // A port that nobody listens on.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(s);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  for (const std::string& base : {closed, std::string("127.0.0.1:0:x/%%")}) {
    SCOPED_TRACE(base);
    settings::AiSettings a = ai();
    a.baseUrl = base;
    auto r = ai::chat(a, hello(), false, 5);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("连接 AI 接口失败：")) << r.error();
    EXPECT_GT(r.error().size(), std::string_view("连接 AI 接口失败：").size());
    EXPECT_EQ(r.error().find(kKey), std::string::npos);
  }
}

TEST_F(ChatFixture, TimeOutBoundsTheWholeExchange) {
  server.respond(test::HttpResponse::silence());
  auto r = ai::chat(ai(), hello(), false, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("连接 AI 接口失败：")) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_EQ(server.requests().size(), 1u);  // the request went out; the reply never came
}

TEST_F(ChatFixture, ConnectionTestReadsTheSettingsFileAndTrimsTheAnswer) {
  test::write_text(
      dir / "kelpmoor" / "settings.json",
      util::json::dump(Json{
          {"ai", {{"provider", "custom"}, {"apiKey", kKey}, {"baseUrl", server.url()}, {"model", "tm"}}}}));
  test::Bridge b;
  server.respond({200, answer("\n\n 连接成功 \n")});
  auto r = b.call("ai_test");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"("tm：连接成功")");

  server.respond({200, answer("")});
  r = b.call("ai_test");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"("tm：")");

  server.respond({401, R"({"error":{"message":"no"}})"});
  r = b.call("ai_test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API Key 无效或没有权限（401）：no");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/chat/completions");
  EXPECT_EQ(
      reqs[0].body,
      R"({"messages":[{"content":"请只回复：连接成功","role":"user"}],"model":"tm","temperature":0.2})");
}

}  // namespace
