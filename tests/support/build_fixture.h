// Build jobs end to end: a small Flutter project in a temporary folder, the
// stand-in flutter, ditto and hdiutil first on the search path, a fake home,
// and helpers that start a build through the dispatcher and read its events.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace test {

class BuildFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh project folder with this pubspec text.
  fs::path make_project(std::string_view pubspec = "name: myapp\nversion: 1.4.2+9\n");
  // The request with "projectPath" set to `project` (default: the first project).
  util::json::Json request(util::json::Json fields, const fs::path& project = {});
  Result<std::string> start(const util::json::Json& request);
  // Starts the build (which must be accepted) and waits for "build:done".
  util::json::Json build(const util::json::Json& request);
  util::json::Json wait_done();
  // Waits for a log line equal to `line`.
  bool wait_log(std::string_view line);
  // Waits until flutter runs with its stand-in helper (KMB_FLUTTER_HOLD) in
  // place; the id of its process group, or nothing.
  std::optional<pid_t> wait_helper();

  // The build's events as lines: "task TARGET STATUS MESSAGE", "LEVEL LINE"
  // for log lines (durations in "用时 Ns" replaced by N), "done".
  std::vector<std::string> stream();
  std::vector<util::json::Json> tasks();
  std::vector<std::string> log_lines(std::string_view level = {});
  // Lines the stand-in tools wrote, without flutter's.
  std::vector<std::string> pack_calls();
  // File names of the artifacts of a "build:done" payload.
  static std::vector<std::string> artifact_names(const util::json::Json& done);

  TempDir home;
  TempDir work;
  fs::path project;
  fs::path tools_dir = source_dir() / "tests" / "tools";
  std::optional<ScopedEnv> env_home, env_data, env_path, env_shell, env_log, env_lang;
  Bridge b;

 private:
  int projects_ = 0;
};

}  // namespace test
