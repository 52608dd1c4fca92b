// The chat client against a real HTTP server on 127.0.0.1: the request as it
// arrives, every way a reply can fail, the time-out, replies far too big,
// redirects, and the connection test through the dispatcher with the
// settings file.
//
// Memory is the process's resident size, its peak read from /proc. Under
// AddressSanitizer freed memory waits in a quarantine (256 MiB by default)
// before it is used again; kept small here, the peaks measured are what the
// code holds rather than what it once freed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "ai/chat.h"
#include "support/harness.h"
#include "support/local_http.h"
#include "support/memory.h"
#include "support/secret_service.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime reads these options at start-up; the hook exists only in AddressSanitizer
// builds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

namespace {

using util::json::Json;

// A failure with literal text (fail() would read braces as placeholders).
Result<std::string> err(std::string message) { return std::unexpected(std::move(message)); }

// The tests check that this value never appears in an error message or in a request sent to
// another origin.
constexpr std::string_view kKey = "sk-test-7f3a";

// Each test gets its own temporary data folder, proxy bypass for loopback and a fresh local
// server, all released when the test ends.
struct ChatFixture : ::testing::Test {
  test::TempDir dir;
  // write_settings puts settings.json under this folder, where the connection test looks for it.
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  test::NoSessionBus no_bus;
  test::LocalHttp server;

  settings::AiSettings ai() {
    settings::AiSettings a;
    a.provider = "custom";
    // Padded with spaces and a newline; the first test checks that the Authorization header
    // carries it trimmed.
    a.apiKey = "  " + std::string(kKey) + "\n";
    // Ends in "/v1/", yet requests go to "/v1/chat/completions", so the path is joined without a
    // doubled slash.
    a.baseUrl = server.url() + "/v1/";
    a.model = "m-1";
    return a;
  }
  static Json hello() { return Json::parse(R"([{"role":"user","content":"hi"}])"); }
  static std::string answer(std::string_view content) {
    // The smallest successful reply: one choice whose message holds the given content.
    return util::json::dump(Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}});
  }
  // The settings file of the connection test, its model "tm".
  void write_settings() {
    test::write_text(
        dir / "kelpmoor" / "settings.json",
        util::json::dump(Json{
            {"ai", {{"provider", "custom"}, {"apiKey", kKey}, {"baseUrl", server.url()}, {"model", "tm"}}}}));
  }
};

// The message of a 500 with that detail.
std::string refused_500(std::string detail) { return "AI 接口返回错误 500：" + detail; }

// `piece` `n` times over.
std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(ChatFixture, PostsSortedCompactBodyWithTrimmedBearerKey) {
  // The content is padded on both sides; chat must return it exactly as sent.
  server.respond({200, answer("  hello\n")});
  auto r = ai::chat(ai(), hello(), false, 10);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "  hello\n");  // unchanged, not trimmed

  // true adds response_format json_object to the body, as the second expected body shows.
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
  // Keys are sorted, there is no white space, and temperature is fixed at 0.2.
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
  // A 2 KiB bound is 2048 bytes. The character 日 takes three bytes, so 682 of them fill 2046
  // bytes. 3000 bytes of 0xFF each become a three-byte U+FFFD, which also cuts to 682. A
  // duplicated "choices" key is read with the last value winning.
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
      {"500 explanation past 2 KiB, cut between characters",
       {500, util::json::dump(Json{{"error", {{"message", times("日", 1000)}}}})},
       err(refused_500(times("日", 682)))},
      {"500 page past 2 KiB",
       {500, std::string(5000, 'x'), "text/html"},
       err(refused_500(std::string(2048, 'x')))},
      {"500 page with a character across 2 KiB",
       {500, std::string(2046, 'x') + "日", "text/html"},
       err(refused_500(std::string(2046, 'x')))},
      {"500 page not UTF-8, cut after its replacements",
       {500, std::string(3000, '\xFF'), "text/html"},
       err(refused_500(times("\uFFFD", 682)))},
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
      {"choices given twice, the last one empty",
       {200, R"({"choices":[{"message":{"content":"a"}}],"choices":[]})"},
       err("AI 没有返回内容")},
      {"second choice ignored",
       {200, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})"},
       "a"},
  };
  // The server answers the next request with the case's reply; earlier replies are replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond(c.reply);
    auto r = ai::chat(ai(), hello(), false, 10);
    // On a mismatch, prints whichever of the value or the error came back.
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << (r ? *r : r.error());
    if (r) {
      EXPECT_EQ(*r, *c.expected);
      continue;
    }
    std::string_view want = c.expected.error();
    // Prefix mode also requires text after the prefix, so a parse failure must carry some detail.
    if (want.ends_with("…")) {
      want.remove_suffix(std::string_view("…").size());
      EXPECT_TRUE(r.error().starts_with(want) && r.error().size() > want.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), want);
    }
    // Holds for every failure case, including the ones whose body echoes the service's text.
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
  // A key of only white space counts as missing. With the key present, a blank address or an empty
  // model gives a different message.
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
  // No case got as far as the network.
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

  // The second base cannot be parsed as an address, and it too is reported as a connection
  // failure.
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
  // The server accepts the request and never replies, so only the time-out, the last argument of
  // chat, ends the exchange.
  server.respond(test::HttpResponse::silence());
  auto r = ai::chat(ai(), hello(), false, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("连接 AI 接口失败：")) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_EQ(server.requests().size(), 1u);  // the request went out; the reply never came
}

TEST_F(ChatFixture, ConnectionTestReadsTheSettingsFileAndTrimsTheAnswer) {
  // The connection test takes its settings from the file, not from ai(), so the model is "tm" and
  // the address has no "/v1".
  write_settings();
  test::Bridge b;
  server.respond({200, answer("\n\n 连接成功 \n")});
  auto r = b.call("ai_test");
  ASSERT_TRUE(r) << r.error();
  // The dispatcher returns JSON text: the model, a separator, then the answer with white space
  // trimmed.
  EXPECT_EQ(*r, R"("tm：连接成功")");

  server.respond({200, answer("")});
  r = b.call("ai_test");
  ASSERT_TRUE(r) << r.error();
  // An empty answer is still a success.
  EXPECT_EQ(*r, R"("tm：")");

  server.respond({401, R"({"error":{"message":"no"}})"});
  r = b.call("ai_test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API Key 无效或没有权限（401）：no");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The settings file's address has no "/v1", so the path is just "/chat/completions".
  EXPECT_EQ(reqs[0].target, "/chat/completions");
  EXPECT_EQ(
      reqs[0].body,
      R"({"messages":[{"content":"请只回复：连接成功","role":"user"}],"model":"tm","temperature":0.2})");
}

// Replies far past anything a chat answer needs, each through the connection
// test as the page calls it: the body is read up to the bound and the
// exchange cut there, whatever the status, and the memory of the process (the
// server's included) rises by 64 MiB at most.
TEST_F(ChatFixture, RepliesPastTheBoundAreCutOffAndCostLittleMemory) {
  using Framing = test::HttpResponse::Framing;
  const std::string too_big = "AI 接口返回的内容超过 8 MiB，已停止接收";
  // 64 KiB, the unit every large reply is built from.
  const std::string piece(64 << 10, 'x');
  const std::string open = R"({"choices":[{"message":{"content":")", close = R"("}}]})";
  // The cases sit at this bound, one byte past it, and far beyond it.
  const std::size_t most = ai::kMaxReplySize;
  // An answer of `size` bytes in all, its content x alone.
  auto answer_of = [&](std::size_t size, Framing framing) {
    // The content is sized so that open, content and close total exactly size bytes; the remainder
    // after whole pieces is sent with open.
    std::size_t content = size - open.size() - close.size();
    return test::HttpResponse::repeated(200, open + std::string(content % piece.size(), 'x'), piece,
                                        content / piece.size(), close, framing);
  };
  // What the dispatcher returns for such an answer: the JSON string of "tm：" followed by the x
  // content.
  auto answered = [&](std::size_t size) {
    return Result<std::string>(
        util::json::dump(Json("tm：" + std::string(size - open.size() - close.size(), 'x'))));
  };
  // `start`, then `small` again and again up to nearly 8 MiB, then `end`.
  auto nearly_full = [&](int status, const std::string& start, std::string_view small, const std::string& end,
                         Framing framing) {
    // Integer division rounds the count of blocks down, so the whole reply stays under the bound.
    std::string block = times(small, 4096);
    return test::HttpResponse::repeated(status, start, block, (most - start.size() - end.size()) / block.size(),
                                        end, framing);
  };
  struct Case {
    const char* name;
    test::HttpResponse reply;
    Result<std::string> expected;
  };
  // 40960 pieces of 64 KiB make 2.5 GiB, 8192 make 512 MiB and 3200 make 200 MiB.
  const Case cases[] = {
      {"2.5 GiB in chunks, status 200",
       test::HttpResponse::repeated(200, "", piece, 40960, "", Framing::chunked), err(too_big)},
      {"2.5 GiB announced, status 500",
       test::HttpResponse::repeated(500, "", piece, 40960, "", Framing::length), err(too_big)},
      {"512 MiB announced, status 500",
       test::HttpResponse::repeated(500, "", piece, 8192, "", Framing::length), err(too_big)},
      {"512 MiB ended by closing, status 500",
       test::HttpResponse::repeated(500, "", piece, 8192, "", Framing::close), err(too_big)},
      {"512 MiB in chunks, status 401",
       test::HttpResponse::repeated(401, "", piece, 8192, "", Framing::chunked), err(too_big)},
      {"200 MiB of JSON, its content one text",
       test::HttpResponse::repeated(200, open, piece, 3200, close, Framing::length), err(too_big)},
      {"the bound itself, announced", answer_of(most, Framing::length), answered(most)},
      {"the bound itself, in chunks", answer_of(most, Framing::chunked), answered(most)},
      {"a byte past the bound, announced", answer_of(most + 1, Framing::length), err(too_big)},
      {"a byte past the bound, in chunks", answer_of(most + 1, Framing::chunked), err(too_big)},
      {"an answer beside nearly 8 MiB of empty objects",
       nearly_full(200, R"({"choices":[{"message":{"content":"ok"}}],"x":[)", "{},", "{}]}", Framing::chunked),
       Result<std::string>(R"("tm：ok")")},
      {"an answer after nearly 8 MiB of zeros",
       nearly_full(200, R"({"x":[)", "0,", R"(0],"choices":[{"message":{"content":"ok"}}]})", Framing::length),
       Result<std::string>(R"("tm：ok")")},
      {"an explanation beside nearly 8 MiB of empty lists",
       nearly_full(500, R"({"error":{"message":"down"},"x":[)", "[],", "[]]}", Framing::length),
       err(refused_500("down"))},
      {"a refusal of nearly 8 MiB of text", nearly_full(500, "", "日", "", Framing::chunked),
       err(refused_500(times("日", 682)))},
  };
  write_settings();
  test::Bridge b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond(c.reply);
    auto before = test::resident_kib();
    test::reset_peak();
    auto r = b.call("ai_test");
    auto peak = test::peak_kib();
    // Clamped at zero so a peak below the starting size cannot wrap the unsigned difference.
    auto rise = peak > before ? peak - before : 0;
    std::cout << "  " << c.name << ": memory +" << rise / 1024 << " MiB\n";
    // 64 << 10 KiB is 64 MiB.
    EXPECT_LT(rise, 64u << 10);
    // On a mismatch, prints sizes rather than bodies, which can run to megabytes.
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << (r ? r->size() : r.error().size());
    if (r)
      EXPECT_TRUE(*r == *c.expected) << r->size() << " bytes, not " << c.expected->size();
    else
      EXPECT_EQ(r.error(), c.expected.error());
  }
}

// A redirect that is not followed ends the exchange with the client's text
// of why: the sixth in a row, one to another protocol, one to a port that
// refuses; every request went to the service's own origin, with the key.
TEST_F(ChatFixture, RedirectsAreFewAndOnlyToTheWeb) {
  // A second server that no request may reach in any case.
  test::LocalHttp elsewhere;
  test::RefusedPort refused;
  struct Case {
    const char* name;
    std::string location;
    std::size_t requests;
    const char* says;  // in the client's text
  };
  const Case cases[] = {
      {"to itself", "/v1/chat/completions", 6, "redirects"},
      {"to ftp", util::fmt("ftp://127.0.0.1:{}/v1/chat/completions", elsewhere.port()), 1, "ftp"},
      {"to a port that refuses", util::fmt("http://127.0.0.1:{}/", refused.port()), 1, "connect"},
  };
  // Carried across cases because the server keeps every request it has received.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.respond(test::HttpResponse::redirect(307, c.location));
    auto r = ai::chat(ai(), hello(), false, 10);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("连接 AI 接口失败：")) << r.error();
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), sent + c.requests);
    // Checks each request the case added at the service's origin for the key.
    for (; sent < reqs.size(); ++sent)
      EXPECT_EQ(reqs[sent].header("Authorization"), "Bearer " + std::string(kKey));
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A redirect to another port of the same host leaves the key behind; back at
// the service's own origin it is sent again.
TEST_F(ChatFixture, KeyStaysWithItsOrigin) {
  test::LocalHttp elsewhere;
  // The chain goes out to the other port and back to "/back" on the service, which answers with
  // "landed".
  server.respond(test::HttpResponse::redirect(307, elsewhere.url() + "/hop"));
  elsewhere.respond(test::HttpResponse::redirect(307, server.url() + "/back"));
  server.respond_at("/back", {200, answer("landed")});
  auto r = ai::chat(ai(), hello(), false, 10);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "landed");

  auto away = elsewhere.requests();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].method, "POST");  // a 307 keeps the method and the body
  // The key is not sent to a different port of the same host.
  EXPECT_EQ(away[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(away[0].body.find(kKey), std::string::npos);
  auto home = server.requests();
  // The first request and the one at "/back", both at the service's origin and both with the key.
  ASSERT_EQ(home.size(), 2u);
  EXPECT_EQ(home[1].target, "/back");
  for (const auto& req : home) EXPECT_EQ(req.header("Authorization"), "Bearer " + std::string(kKey));
}

}  // namespace
