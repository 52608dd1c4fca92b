// The diagnosis: the answer read and vetted, the user text with its tails,
// and the whole command against a local chat server with a stand-in Flutter
// SDK.
#include <gtest/gtest.h>

#include "ai/diagnose.h"
#include "setup/mirrors.h"
#include "support/harness.h"
#include "support/local_http.h"
#include "support/secret_service.h"
#include "util/text.h"

namespace {

using util::json::Json;

// An answer of `levels` nested lists, about three bytes a level.
std::string nested(std::size_t levels) {
  return R"({"summary":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

std::string read_dump(std::string_view answer) {
  auto d = ai::read_answer(answer);
  return d ? util::json::dump(ai::to_json(*d)) : "error: " + d.error();
}

TEST(ReadAnswer, CutsTheObjectOutOfTheAnswerAndVetsEveryStep) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;  // the page's compact form, or "error: …"
  };
  const std::string step_keys = R"("item":"","command":"","explanation":"")";
  const Case cases[] = {
      {"fenced with text around",
       "好的，诊断如下：\n```json\n{\"summary\":\"缺 JDK\",\"cause\":\"c\",\"isEnvironmentIssue\":true,"
       "\"codeIssueHint\":\"\",\"steps\":[{\"title\":\"装 "
       "JDK\",\"kind\":\"install\",\"item\":\"jdk\"}]}\n```\n祝顺利",
       R"({"summary":"缺 JDK","cause":"c","isEnvironmentIssue":true,"codeIssueHint":"","steps":[)"
       R"({"title":"装 JDK","kind":"install","item":"jdk","command":"","explanation":"","allowed":true,"blockReason":""}]})"},
      {"every key missing", "{}",
       R"({"summary":"","cause":"","isEnvironmentIssue":false,"codeIssueHint":"","steps":[]})"},
      {"nulls take the defaults, unknown keys ignored",
       R"({"summary":null,"cause":"x","extra":[1],"isEnvironmentIssue":true,"codeIssueHint":null,"steps":null})",
       R"({"summary":"","cause":"x","isEnvironmentIssue":true,"codeIssueHint":"","steps":[]})"},
      {"the list form of the record", R"(["s","c",false,"hint",[]])",
       R"({"summary":"s","cause":"c","isEnvironmentIssue":false,"codeIssueHint":"hint","steps":[]})"},
      {"a code problem answers no steps",
       R"({"isEnvironmentIssue":false,"codeIssueHint":"lib/main.dart 第 3 行","steps":[{"kind":"install","item":"jdk"},)"
       R"({"kind":"command","command":"flutter clean"},{"kind":"manual"}]})",
       R"({"summary":"","cause":"","isEnvironmentIssue":false,"codeIssueHint":"lib/main.dart 第 3 行","steps":[]})"},
      {"install items, commands and other kinds",
       R"({"isEnvironmentIssue":true,"steps":[)"
       R"({"kind":"install","item":"python","allowed":true,"blockReason":"x"},)"
       R"({"kind":"install","item":null},)"
       R"({"kind":"install","item":"JDK"},)"
       R"({"kind":"command","command":"sudo xcode-select -s /Applications/Xcode.app"},)"
       R"({"kind":"command","command":"flutter clean && flutter pub get","blockReason":"old"},)"
       R"({"kind":"command"},)"
       R"({"kind":"Install","item":"jdk"},)"
       R"({"kind":"manual","allowed":true,"explanation":"登录 Apple ID"},)"
       R"({"title":"t"}]})",
       R"({"summary":"","cause":"","isEnvironmentIssue":true,"codeIssueHint":"","steps":[)"
       R"({"title":"","kind":"install","item":"python","command":"","explanation":"","allowed":false,"blockReason":"未知的安装项 python"},)"
       R"({"title":"","kind":"install","item":"","command":"","explanation":"","allowed":false,"blockReason":"未知的安装项 "},)"
       R"({"title":"","kind":"install","item":"JDK","command":"","explanation":"","allowed":false,"blockReason":"未知的安装项 JDK"},)"
       R"({"title":"","kind":"command","item":"","command":"sudo xcode-select -s /Applications/Xcode.app","explanation":"",)"
       R"("allowed":false,"blockReason":"需要管理员权限，请复制到终端自己执行"},)"
       R"({"title":"","kind":"command","item":"","command":"flutter clean && flutter pub get","explanation":"","allowed":true,"blockReason":""},)"
       R"({"title":"","kind":"command",)" +
           step_keys +
           R"(,"allowed":false,"blockReason":"命令为空"},)"
           R"({"title":"","kind":"manual","item":"jdk","command":"","explanation":"","allowed":false,"blockReason":""},)"
           R"({"title":"","kind":"manual","item":"","command":"","explanation":"登录 Apple ID","allowed":false,"blockReason":""},)"
           R"({"title":"t","kind":"manual",)" +
           step_keys + R"(,"allowed":false,"blockReason":""}]})"},
      {"every install item",
       R"({"isEnvironmentIssue":true,"steps":[{"kind":"install","item":"flutter"},{"kind":"install","item":"android"},)"
       R"({"kind":"install","item":"git"},{"kind":"install","item":"vs"},{"kind":"install","item":"xcode"},)"
       R"({"kind":"install","item":"cocoapods"}]})",
       [] {
         std::string steps;
         for (const char* item : {"flutter", "android", "git", "vs", "xcode", "cocoapods"})
           steps += util::fmt(R"({{"title":"","kind":"install","item":"{}","command":"","explanation":"",)"
                              R"("allowed":true,"blockReason":""}},)",
                              item);
         steps.pop_back();
         return R"({"summary":"","cause":"","isEnvironmentIssue":true,"codeIssueHint":"","steps":[)" + steps +
                "]}";
       }()},
      {"two objects", R"({"summary":"a"} {"summary":"b"})", "error: AI 返回的格式无法识别，请重试: …"},
      {"braces the wrong way", "}{", "error: AI 返回的格式无法识别，请重试: …"},
      {"nested 100,000 levels deep", nested(100000),
       "error: AI 返回的格式无法识别，请重试: nested deeper than 64 levels"},
      {"no object at all", "抱歉，我无法诊断", "error: AI 返回的格式无法识别，请重试: …"},
      {"a flag given as text", R"({"isEnvironmentIssue":"true"})",
       R"(error: AI 返回的格式无法识别，请重试: invalid type: string "true", expected a boolean)"},
      {"a key given twice", R"({"summary":"a","summary":"b"})",
       "error: AI 返回的格式无法识别，请重试: duplicate field `summary`"},
      {"a step of the wrong type", R"({"isEnvironmentIssue":true,"steps":["flutter clean"]})",
       R"(error: AI 返回的格式无法识别，请重试: invalid type: string "flutter clean", expected struct Step)"},
      {"a list with too many values", R"(["s","c",false,"h",[],1])",
       "error: AI 返回的格式无法识别，请重试: invalid length 6, expected struct Diagnosis with 5 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = read_dump(c.answer);
    if (c.expected.ends_with("…")) {
      std::string_view want(c.expected);
      want.remove_suffix(std::string_view("…").size());
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(StripNulls, RemovesNullMembersAtEveryDepthButKeepsListElements) {
  Json v = Json::parse(R"({"a":null,"b":{"c":null,"d":[null,{"e":null,"f":1}]},"g":[[{"h":null}]]})");
  ai::strip_nulls(v);
  EXPECT_EQ(v, Json::parse(R"({"b":{"d":[null,{"f":1}]},"g":[[{}]]})"));

  // Far deeper than any reader lets through, and no stack to run out of.
  Json deep = Json::object();
  Json* at = &deep;
  for (int i = 0; i < 200000; ++i) {
    (*at)["n"] = nullptr;
    at = &((*at)["v"] = Json::object());
  }
  ai::strip_nulls(deep);
  EXPECT_EQ(util::json::depth(deep), 200000u + 1);
  EXPECT_EQ(deep.size(), 1u);
}

TEST(UserText, FillsTheTemplateWithTailsAndTheFollowUp) {
  ai::DiagnoseRequest r;
  r.context = "setup";
  r.logs = "line 1\nline 2";
  Json env = Json::parse(R"({"os":"linux","errors":["x"],"a":{"z":1,"b":true}})");
  EXPECT_EQ(ai::user_text(r, env, "doctor out"),
            "场景：安装环境时出错\n打包目标：-\n系统：linux x86_64\n项目目录：-\n\n【环境检测】\n"
            "{\n  \"a\": {\n    \"b\": true,\n    \"z\": 1\n  },\n  \"errors\": [\n    \"x\"\n  ],\n  "
            "\"os\": \"linux\"\n}"
            "\n\n【flutter doctor -v】\ndoctor out\n\n【日志（末尾）】\nline 1\nline 2");

  r.context = "Setup";
  r.targets = {"apk", "ipa"};
  r.projectPath = "/home/u/app";
  r.logs.clear();
  EXPECT_TRUE(ai::user_text(r, nullptr, "")
                  .starts_with("场景：执行 flutter build 打包时出错\n打包目标：apk, ipa\n系统：linux "
                               "x86_64\n项目目录：/home/u/app\n\n"
                               "【环境检测】\nnull\n\n"));

  // Tails: the log's last 14,000 bytes, the cut inside "日" moving past it.
  r.logs = std::string(5999, 'a') + "日" + std::string(13998, 'z');  // 20,000 bytes; "日" at 5999..6001
  std::string text = ai::user_text(r, nullptr, std::string(4000, 'q') + std::string(5000, 'y'));
  EXPECT_TRUE(text.ends_with("【日志（末尾）】\n" + std::string(13998, 'z')));
  EXPECT_NE(text.find("【flutter doctor -v】\n" + std::string(5000, 'y') + "\n\n"), std::string::npos);
  EXPECT_EQ(text.find('q'), std::string::npos);

  r.logs = "log";
  r.previous = " \n\t ";
  EXPECT_TRUE(ai::user_text(r, nullptr, "").ends_with("【日志（末尾）】\nlog"));
  r.previous = "\n\n结论：缺 JDK\n步骤 1 成功";
  EXPECT_TRUE(
      ai::user_text(r, nullptr, "")
          .ends_with("【日志（末尾）】\nlog\n\n【上一轮诊断与执行结果】\n\n\n结论：缺 JDK\n步骤 1 成功"));
  r.previous = "结论：旧" + std::string(6000, 'p');
  EXPECT_TRUE(ai::user_text(r, nullptr, "").ends_with("【上一轮诊断与执行结果】\n" + std::string(4000, 'p')));
}

TEST(SystemPrompt, TwelveLinesWithTheMirrorsAndTheAnswerForm) {
  std::vector<std::string> lines = util::split(ai::kSystemPrompt, '\n');
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_FALSE(ai::kSystemPrompt.ends_with('\n'));
  EXPECT_TRUE(lines[0].starts_with("你是「Vellacor」Flutter 打包工具内置的环境修复助手。"));
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(
      lines[7],
      util::fmt(
          "5. 用户在中国大陆，网络问题优先用国内镜像（PUB_HOSTED_URL={}，FLUTTER_STORAGE_BASE_URL={}）。",
          setup::PUB_HOSTED_URL, setup::FLUTTER_STORAGE_BASE_URL));
  EXPECT_EQ(lines[9], "");
  auto form = Json::parse(lines[11]);
  EXPECT_EQ(form["steps"][0]["kind"], "install|command|manual");
}

// The command through the dispatcher: the settings file, the environment
// check, the stand-in SDK's doctor report and a local chat server.
struct DiagnoseCommand : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  test::ScopedEnv doctor_err{"KMB_FLUTTER_STDERR", "Woah! You appear to be trying to run flutter as root."};
  test::NoSessionBus no_bus;
  test::LocalHttp server;
  test::Bridge b;

  void settings(const std::string& flutter_path) {
    test::write_text(dir / "kelpmoor" / "settings.json",
                     util::json::dump(Json{{"flutterPath", flutter_path},
                                           {"ai",
                                            {{"provider", "custom"},
                                             {"apiKey", "sk-d"},
                                             {"baseUrl", server.url() + "/compatible-mode/v1"},
                                             {"model", "qwen-plus"}}}}));
  }
  void answer(std::string_view content) {
    server.respond(
        {200, util::json::dump(Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}})});
  }
  Json sent(std::size_t i = 0) { return Json::parse(server.requests().at(i).body); }
};

TEST_F(DiagnoseCommand, SendsTheGatheredContextAndAnswersTheVettedDiagnosis) {
  settings((test::source_dir() / "tests/tools/flutter_sdk").string());
  answer(
      "```json\n{\"summary\":\"缓存损坏\",\"isEnvironmentIssue\":true,\"steps\":[{\"title\":\"清理\","
      "\"kind\":\"command\","
      "\"command\":\"rm -rf build && flutter pub "
      "get\"},{\"title\":\"删\",\"kind\":\"command\",\"command\":\"rm -rf lib\"}]}\n```");
  auto r = b.call(
      "ai_diagnose",
      R"({"request":{"context":"build","targets":["apk","aab"],"projectPath":"/p","logs":"FAILURE: x","extra":1}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      *r,
      R"({"summary":"缓存损坏","cause":"","isEnvironmentIssue":true,"codeIssueHint":"","steps":[)"
      R"({"title":"清理","kind":"command","item":"","command":"rm -rf build && flutter pub get","explanation":"",)"
      R"("allowed":true,"blockReason":""},)"
      R"({"title":"删","kind":"command","item":"","command":"rm -rf lib","explanation":"","allowed":false,)"
      R"("blockReason":"rm 只能删除缓存目录，不能删除 lib"}]})");

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/compatible-mode/v1/chat/completions");
  Json body = sent();
  EXPECT_EQ(body["model"], "qwen-plus");
  EXPECT_EQ(body["response_format"], Json::parse(R"({"type":"json_object"})"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", ai::kSystemPrompt}}));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  std::string user = body["messages"][1]["content"];
  const std::string head =
      "场景：执行 flutter build 打包时出错\n打包目标：apk, aab\n系统：linux "
      "x86_64\n项目目录：/p\n\n【环境检测】\n";
  ASSERT_TRUE(user.starts_with(head)) << user;
  std::size_t doctor = user.find("\n\n【flutter doctor -v】\n");
  ASSERT_NE(doctor, std::string::npos);
  // The environment check as it ran, pretty with sorted keys.
  Json env = Json::parse(user.substr(head.size(), doctor - head.size()));
  EXPECT_EQ(env["os"], "linux");
  EXPECT_EQ(user.substr(head.size(), doctor - head.size()), env.dump(2));
  // Standard output, then standard error, then the log.
  EXPECT_NE(user.find("【flutter doctor -v】\n[✓] Flutter (Channel stable, 3.24.5"), std::string::npos);
  EXPECT_TRUE(user.ends_with(
      "! Doctor found issues in 2 categories.\n"
      "Woah! You appear to be trying to run flutter as root.\n\n\n【日志（末尾）】\nFAILURE: x"))
      << user;
}

TEST_F(DiagnoseCommand, WithoutFlutterTheDoctorSectionSaysSo) {
  settings((dir / "no-sdk").string());
  answer(R"({"summary":"s","isEnvironmentIssue":true,"steps":[{"kind":"install","item":"flutter"}]})");
  auto d = ai::diagnose({}, nullptr);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->steps.size(), 1u);
  EXPECT_TRUE(d->steps[0].allowed);
  std::string user = sent()["messages"][1]["content"];
  EXPECT_NE(
      user.find("【flutter doctor -v】\n（Flutter 未安装，无法运行 flutter doctor）\n\n【日志（末尾）】\n"),
      std::string::npos)
      << user;
}

TEST_F(DiagnoseCommand, ADoctorThatNeverEndsIsSaidSo) {
  std::filesystem::path sdk = dir / "sdk";
  test::write_text(sdk / "bin" / "flutter", "#!/bin/sh\necho 'Doctor summary'\nsleep 600 & wait\n");
  std::filesystem::permissions(sdk / "bin" / "flutter", std::filesystem::perms::owner_all);
  settings(sdk.string());
  answer(R"({"summary":"s","isEnvironmentIssue":true,"steps":[]})");
  util::Deadlines shorter;
  shorter.flutter = std::chrono::seconds(1);
  test::ScopedDeadlines deadlines(shorter);
  auto d = ai::diagnose({}, nullptr);
  ASSERT_TRUE(d) << d.error();
  std::string user = sent()["messages"][1]["content"];
  EXPECT_NE(user.find("【flutter doctor -v】\nflutter 在 1 秒内没有结束，已终止\n\n【日志（末尾）】\n"),
            std::string::npos)
      << user;
}

TEST_F(DiagnoseCommand, FailuresReachThePageUnchanged) {
  settings((dir / "no-sdk").string());
  struct Case {
    const char* args;
    test::HttpResponse reply;
    const char* message;
  };
  const Case cases[] = {
      {"{}",
       {200},
       "invalid args `request` for command `ai_diagnose`: command ai_diagnose missing required key request"},
      {R"({"request":{"targets":"apk"}})",
       {200},
       R"(invalid args `request` for command `ai_diagnose`: invalid type: string "apk", expected a sequence)"},
      {R"({"request":{"logs":null}})",
       {200},
       "invalid args `request` for command `ai_diagnose`: invalid type: null, expected a string"},
      {R"({"request":{}})", {429}, "请求太频繁或额度用完，请稍后再试"},
      {R"({"request":{}})",
       {200,
        util::json::dump(Json{{"choices", Json::array({{{"message", {{"content", nested(100000)}}}}})}})},
       "AI 返回的格式无法识别，请重试: nested deeper than 64 levels"},
      {R"({"request":{}})",
       {200, std::string(100000, '[') + std::string(100000, ']')},
       "解析 AI 返回失败: nested deeper than 64 levels"},
      {R"({"request":{}})",
       {200, util::json::dump(Json{{"choices", Json::array({{{"message", {{"content", "没有 JSON"}}}}})}})},
       nullptr},
  };
  std::size_t sent_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    server.respond(c.reply);
    auto r = b.call("ai_diagnose", c.args);
    ASSERT_FALSE(r);
    if (c.message)
      EXPECT_EQ(r.error(), c.message);
    else
      EXPECT_TRUE(r.error().starts_with("AI 返回的格式无法识别，请重试: ")) << r.error();
    // Argument errors send nothing.
    bool argument_error = std::string_view(r.error()).starts_with("invalid args");
    EXPECT_EQ(server.requests().size(), sent_before + (argument_error ? 0 : 1));
    sent_before = server.requests().size();
  }
}

}  // namespace
