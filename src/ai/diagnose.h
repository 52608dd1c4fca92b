// The diagnosis of a failed installation or build: the scene, the system, the
// environment check, `flutter doctor -v` and the log's tail go to the AI
// service with a fixed system prompt; the answer is read as a Diagnosis and
// every proposed step is vetted before the page sees it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace ai {

using util::json::Json;
using util::json::Record;

// What the page sends; every key optional.
struct DiagnoseRequest {
  std::string context;  // "setup" for a failed installation, else a build
  std::vector<std::string> targets;
  std::string projectPath;
  std::string logs;      // the page's excerpt of the failed run's log
  std::string previous;  // the previous diagnosis and its results; empty at first
};

struct Step {
  std::string title;
  std::string kind;  // "install", "command" or "manual" once vetted
  std::string item;  // install item id
  std::string command;
  std::string explanation;
  bool allowed = false;     // set by the vetting only
  std::string blockReason;  // set by the vetting only
};

struct Diagnosis {
  std::string summary;
  std::string cause;
  bool isEnvironmentIssue = false;
  std::string codeIssueHint;
  std::vector<Step> steps;
};

Status read(const Json& j, DiagnoseRequest& out);
Status read(const Json& j, Step& out);
Status read(const Json& j, Diagnosis& out);
Record to_json(const Step& s);
Record to_json(const Diagnosis& d);

// The fixed system prompt.
extern const std::string kSystemPrompt;

// Removes every null member of every object, at every depth (null elements
// of lists stay).
void strip_nulls(Json& value);

// The user message: the scene, targets, system, project, the environment
// record, the doctor output's and the log's tails, and the follow-up section.
std::string user_text(const DiagnoseRequest& request, const Json& env, std::string_view doctor);

// Reads the AI's answer: the object cut from the first "{" to the last "}",
// parsed, nulls removed, read as a Diagnosis, every step vetted. Failure:
// "AI 返回的格式无法识别，请重试: {reader text}".
Result<Diagnosis> read_answer(std::string_view answer);

// Runs `flutter doctor -v`, asks the AI service (JSON mode, 120 seconds) and
// reads its answer. `env` is the environment check as a JSON value.
Result<Diagnosis> diagnose(const DiagnoseRequest& request, const Json& env);

}  // namespace ai
