/*
 * Builds a repair plan for a broken build environment. diagnose loads the settings, runs flutter
 * doctor -v, and sends kSystemPrompt plus a user message from user_text to chat in JSON mode.
 * read_answer turns the reply into a Diagnosis. vet then decides for each step whether it may run.
 * The read and to_json overloads map requests, steps and diagnoses to and from JSON records, field
 * by field under the same names.
 */
#include "ai/diagnose.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ai/chat.h"
#include "ai/vet.h"
#include "settings/flutter_bin.h"
#include "settings/settings.h"
#include "setup/mirrors.h"
#include "util/process.h"
#include "util/text.h"

namespace ai {

namespace {

#if defined(__APPLE__)
// kOs and kArch name the build's platform in the user message; any OS that is neither macOS nor
// Linux is reported as windows.
constexpr std::string_view kOs = "macos";
#elif defined(__linux__)
constexpr std::string_view kOs = "linux";
#else
constexpr std::string_view kOs = "windows";
#endif

#if defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// The only items an install step may name; rule 2 of kSystemPrompt lists the same seven, so the
// two must change together.
constexpr std::array<std::string_view, 7> kInstallItems = {"jdk", "flutter", "android",  "git",
                                                           "vs",  "xcode",   "cocoapods"};

// The doctor's standard output and standard error, joined without a separator, under the flutter
// deadline. A fixed note stands in when no Flutter binary is found or it fails to start.
std::string doctor_output() {
  auto flutter = settings::flutter_bin();
  if (flutter) {
    auto out = util::exec(util::cmd(*flutter).arg("doctor").arg("-v"), util::deadlines().flutter);
    if (out) return out->stdout + out->stderr;
    // A doctor that hung is no missing Flutter: the service is told so.
    if (!util::failed_to_start(out.error())) return out.error();
  }
  return "（Flutter 未安装，无法运行 flutter doctor）";
}

// Keys sorted (Json objects are ordered maps), two-space indentation.
std::string env_text(const Json& env) {
  // A value that cannot be dumped gives empty text, so the environment section is left blank
  // instead of failing the whole request.
  try {
    return env.dump(2);
  } catch (const Json::exception&) {
    return {};
  }
}

// Every step starts blocked with no reason, overwriting whatever the service sent for allowed and
// blockReason. Install steps pass only for a listed item, and command steps only when
// check_command succeeds, whose error becomes the reason. Any other kind is rewritten to manual
// and stays not allowed.
void vet(Step& step) {
  step.allowed = false;
  step.blockReason.clear();
  if (step.kind == "install") {
    if (std::ranges::find(kInstallItems, step.item) != kInstallItems.end())
      step.allowed = true;
    else
      step.blockReason = util::fmt("未知的安装项 {}", step.item);
  } else if (step.kind == "command") {
    if (auto s = check_command(step.command); s)
      step.allowed = true;
    else
      step.blockReason = s.error();
  } else {
    step.kind = "manual";
  }
}

}  // namespace

// The mirror addresses come from setup's constants, and the JSON shape on the last line names the
// fields that read fills into Diagnosis and Step.
const std::string kSystemPrompt = util::join(
    {
        "你是「Vellacor」Flutter 打包工具内置的环境修复助手。你只负责诊断和修复「打包环境」问题：Flutter "
        "SDK、Dart、JDK、Android SDK 与许可协议、Gradle 下载与缓存、NDK、Xcode、CocoaPods、Visual Studio C++ "
        "生成工具、Git、网络与镜像、环境变量、缓存损坏等。",
        "",
        "严格遵守：",
        "1. "
        "绝不修改项目源代码或项目配置（lib/**/*.dart、pubspec.yaml、build.gradle(.kts)、AndroidManifest.xml、"
        "Info.plist、project.pbxproj、Podfile 等）。如果根因在代码或项目配置，isEnvironmentIssue 设为 "
        "false，在 "
        "codeIssueHint 里用中文说明出错位置和修改建议，steps 留空数组。",
        "2. 能用内置安装器解决的用 kind=\"install\"，item "
        "只能是：jdk、flutter、android、git、vs、xcode、cocoapods。",
        "3. 需要执行命令时用 kind=\"command\"。命令要简单，可以用 && "
        "连接；只能使用：flutter、dart、pod、gem、brew、sdkmanager、xcodebuild、xcode-"
        "select、xcrun、java、keytool、"
        "git config、gradle、./gradlew、winget、setx、cd、rm（rm "
        "只能删除缓存：~/.gradle/caches、~/.gradle/wrapper、~/.pub-cache、.dart_tool、build、ios/Pods、macos/"
        "Pods、Podfile.lock、DerivedData、~/Library/Caches/CocoaPods）。禁止 "
        "sudo、重定向、$()、下载并执行脚本、sed/"
        "python 等。命令的工作目录是项目根目录。",
        "4. 必须由用户亲自操作的（登录 Apple ID、App Store 安装、输入管理员密码、在 Xcode "
        "里选择签名团队等）用 "
        "kind=\"manual\"，explanation 写清楚步骤。",
        "5. 用户在中国大陆，网络问题优先用国内镜像（PUB_HOSTED_URL=" + std::string(setup::PUB_HOSTED_URL) +
            "，FLUTTER_STORAGE_BASE_URL=" + std::string(setup::FLUTTER_STORAGE_BASE_URL) + "）。",
        "6. 步骤越少越好，按执行顺序排列；没把握时宁可少给步骤并说明。",
        "",
        "只输出一个 JSON 对象，格式：",
        R"({"summary":"一句话结论","cause":"原因说明","isEnvironmentIssue":true,"codeIssueHint":"","steps":[{"title":"步骤标题","kind":"install|command|manual","item":"","command":"","explanation":"为什么这样做"}]})",
    },
    "\n");

Status read(const Json& j, DiagnoseRequest& out) {
  return util::json::RecordReader(j, "DiagnoseRequest")
      .field("context", out.context)
      .field("targets", out.targets)
      .field("projectPath", out.projectPath)
      .field("logs", out.logs)
      .field("previous", out.previous)
      .done();
}

// allowed and blockReason are read too, but for answers coming through read_answer vet replaces
// both.
Status read(const Json& j, Step& out) {
  return util::json::RecordReader(j, "Step")
      .field("title", out.title)
      .field("kind", out.kind)
      .field("item", out.item)
      .field("command", out.command)
      .field("explanation", out.explanation)
      .field("allowed", out.allowed)
      .field("blockReason", out.blockReason)
      .done();
}

Status read(const Json& j, Diagnosis& out) {
  return util::json::RecordReader(j, "Diagnosis")
      .field("summary", out.summary)
      .field("cause", out.cause)
      .field("isEnvironmentIssue", out.isEnvironmentIssue)
      .field("codeIssueHint", out.codeIssueHint)
      .field("steps", out.steps)
      .done();
}

Record to_json(const Step& s) {
  Record r;
  r["title"] = s.title;
  r["kind"] = s.kind;
  r["item"] = s.item;
  r["command"] = s.command;
  r["explanation"] = s.explanation;
  r["allowed"] = s.allowed;
  r["blockReason"] = s.blockReason;
  return r;
}

Record to_json(const Diagnosis& d) {
  Record r;
  r["summary"] = d.summary;
  r["cause"] = d.cause;
  r["isEnvironmentIssue"] = d.isEnvironmentIssue;
  r["codeIssueHint"] = d.codeIssueHint;
  // steps is made an empty array first, so a diagnosis without steps still gives a list rather
  // than null.
  r["steps"] = Record::array();
  for (const Step& s : d.steps) r["steps"].push_back(to_json(s));
  return r;
}

// A walk with a list of its own instead of the call stack: the value came
// from outside, and its depth is only as small as the reader made it.
void strip_nulls(Json& value) {
  // An object's null members are erased before its other children are queued. For example,
  // {"a":null,"b":{"c":null}} becomes {"b":{}}. Null elements of arrays are kept, since only
  // object members are removed.
  std::vector<Json*> todo{&value};
  while (!todo.empty()) {
    Json* v = todo.back();
    todo.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end();) {
        if (it->is_null()) {
          it = v->erase(it);
        } else {
          todo.push_back(&*it);
          ++it;
        }
      }
    } else if (v->is_array()) {
      for (Json& e : *v) todo.push_back(&e);
    }
  }
}

// The scene is the setup wording only for context "setup", the build wording otherwise; empty
// targets or path show "-". Doctor output and logs are cut to their tails at 5000 and 14000.
std::string user_text(const DiagnoseRequest& request, const Json& env, std::string_view doctor) {
  std::string text = util::fmt(
      "场景：{}\n打包目标：{}\n系统：{} {}\n项目目录：{}\n\n【环境检测】\n{}\n\n【flutter doctor "
      "-v】\n{}\n\n【日志（末尾）】\n{}",
      request.context == "setup" ? "安装环境时出错" : "执行 flutter build 打包时出错",
      request.targets.empty() ? std::string("-") : util::join(request.targets, ", "), kOs, kArch,
      request.projectPath.empty() ? std::string("-") : request.projectPath, env_text(env), util::utf8_tail(doctor, 5000),
      util::utf8_tail(request.logs, 14000));
  // The previous round is added only when it has non-blank text, cut to its tail at 4000.
  if (!util::trim(request.previous).empty())
    text += util::fmt("\n\n【上一轮诊断与执行结果】\n{}", util::utf8_tail(request.previous, 4000));
  return text;
}

Result<Diagnosis> read_answer(std::string_view answer) {
  constexpr std::string_view kFormat = "AI 返回的格式无法识别，请重试";
  // The answer may wrap its JSON in prose or a code fence; only the span from the first '{' to the
  // last '}' is parsed. Without such a pair the whole answer is parsed and fails as unrecognised.
  std::size_t open = answer.find('{');
  std::size_t close = answer.rfind('}');
  std::string_view cut = answer;
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    cut = answer.substr(open, close - open + 1);
  auto value = util::ctx(util::json::parse_strict(cut), kFormat);
  if (!value) return std::unexpected(value.error());
  strip_nulls(*value);
  Diagnosis d;
  if (auto s = util::ctx(read(*value, d), kFormat); !s) return std::unexpected(s.error());
  // Steps are dropped when the cause is not environmental, as rule 1 of the prompt asks.
  if (!d.isEnvironmentIssue) d.steps.clear();
  for (Step& step : d.steps) vet(step);
  return d;
}

// Blocking: flutter doctor runs to completion before the chat request, which is bounded at 120
// seconds; a chat failure is returned with its text unchanged.
Result<Diagnosis> diagnose(const DiagnoseRequest& request, const Json& env) {
  settings::Settings s = settings::load();
  std::string doctor = doctor_output();
  Json messages = Json::array({{{"role", "system"}, {"content", kSystemPrompt}},
                               {{"role", "user"}, {"content", user_text(request, env, doctor)}}});
  auto answer = chat(s.ai, messages, true, 120);
  if (!answer) return std::unexpected(answer.error());
  return read_answer(*answer);
}

}  // namespace ai
