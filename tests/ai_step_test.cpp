// Repair steps through the dispatcher: a vetted command run by /bin/sh as
// the "ai" job with real child processes, its log and "ai:done", the
// package mirror, the working folder, cancel, and the refusals that start
// nothing.
#include <gtest/gtest.h>

#include "setup/mirrors.h"
#include "support/harness.h"
#include "util/shell_env.h"

namespace {

using util::json::Json;

struct Line {
  std::string level, line;
  bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << l.level << ", " << l.line << "}";
}

// Records whether the job slot was still taken when "ai:done" went out.
class DoneProbe : public test::RecordingApp {
 public:
  explicit DoneProbe(std::shared_ptr<builder::BuildState> state) : state_(std::move(state)) {}
  Status emit(std::string_view event, std::string payload) override {
    if (event == "ai:done") busy_at_done = state_->busy.load();
    return RecordingApp::emit(event, std::move(payload));
  }
  std::atomic<bool> busy_at_done{true};

 private:
  std::shared_ptr<builder::BuildState> state_;
};

// A fake home whose login shell (bash) exports its own PUB_HOSTED_URL, and
// the stand-in Flutter SDK first on the program's PATH.
struct RepairStep : ::testing::Test {
  test::TempDir home;
  test::TempDir project;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv shell{"SHELL", "/bin/bash"};
  test::ScopedEnv path{"PATH",
                       (test::source_dir() / "tests/tools/flutter_sdk/bin").string() + ":/usr/bin:/bin"};
  test::ScopedEnv own_pub{"PUB_HOSTED_URL", std::nullopt};
  test::Bridge b;
  std::shared_ptr<DoneProbe> probe = std::make_shared<DoneProbe>(b.state);

  void SetUp() override {
    b.app = probe;
    test::write_text(home / ".bash_profile", "export PUB_HOSTED_URL=https://login-shell.example\n");
    util::refresh_env();
    util::EnvPairs login = util::shell_env().vars;
    ASSERT_TRUE(std::ranges::count(
        login, std::pair<std::string, std::string>("PUB_HOSTED_URL", "https://login-shell.example")));
  }
  Result<std::string> start(const std::string& command, const std::string& cwd) {
    return b.call("ai_run_step", util::json::dump(Json{{"command", command}, {"cwd", cwd}}));
  }
  std::optional<bool> done() {
    if (!probe->wait_for([](const auto& events) {
          return std::ranges::any_of(events, [](const test::Event& e) { return e.name == "ai:done"; });
        }))
      return std::nullopt;
    auto events = probe->events("ai:done");
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(probe->events().back().name, "ai:done");  // the closing event comes last
    return events[0].payload == "true";
  }
  std::vector<Line> lines() {
    std::vector<Line> out;
    for (const auto& e : probe->events("ai:log")) out.push_back({e.json()["level"], e.json()["line"]});
    return out;
  }
};

TEST_F(RepairStep, RunsTheCommandInTheProjectWithTheMirror) {
  const std::string command = "  echo $PWD && echo \"$PUB_HOSTED_URL\" && git --version 2>&1 | which git";
  ASSERT_EQ(start(command, project.path().string()), "null");
  ASSERT_EQ(done(), true);
  EXPECT_FALSE(probe->busy_at_done);
  EXPECT_EQ(lines(), (std::vector<Line>{{"cmd", "$ sh -c " + command},  // untrimmed, as received
                                        {"info", project.path().string()},
                                        {"info", std::string(setup::PUB_HOSTED_URL)},
                                        {"info", "/usr/bin/git"},
                                        {"ok", "✔ 执行成功"}}));
  EXPECT_FALSE(b.state->busy);
}

TEST_F(RepairStep, TheProgramsOwnMirrorWinsAndAMissingFolderMeansHome) {
  test::ScopedEnv pub{"PUB_HOSTED_URL", "https://own.example"};
  for (const std::string& cwd : {std::string(), (project / "missing").string()}) {
    SCOPED_TRACE(cwd);
    probe->clear();
    ASSERT_EQ(start("echo $PWD $PUB_HOSTED_URL", cwd), "null");
    ASSERT_EQ(done(), true);
    auto l = lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1], (Line{"info", home.path().string() + " https://own.example"}));
  }
}

TEST_F(RepairStep, AFailingCommandLogsItsOutputAndEndsFalse) {
  ASSERT_EQ(start("cd /no/such/folder && echo never", project.path().string()), "null");
  ASSERT_EQ(done(), false);
  EXPECT_FALSE(probe->busy_at_done);
  auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1].level, "stderr");
  EXPECT_NE(l[1].line.find("/no/such/folder"), std::string::npos);
  EXPECT_EQ(l[2], (Line{"error", "✖ 执行失败"}));
}

TEST_F(RepairStep, FindsTheFlutterSdkChosenInTheSettings) {
  // No flutter on the program's or the login shell's search path: only the
  // settings name the SDK, as the builds find it.
  test::ScopedEnv no_flutter{"PATH", "/usr/bin:/bin"};
  test::ScopedEnv data{"XDG_DATA_HOME", (home / "data").string()};
  util::refresh_env();
  const std::string sdk = (home / "sdk").string();
  std::filesystem::create_directories(home / "sdk/bin");
  std::filesystem::create_symlink(test::source_dir() / "tests/tools/flutter", home / "sdk/bin/flutter");
  struct Case {
    std::string flutter_path;
    bool found;
  } cases[] = {
      {sdk, true},
      {sdk + "/bin/flutter", true},
      {"", false},
      {(project / "no-sdk").string(), false},  // a path that names no Flutter changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flutter_path);
    probe->clear();
    test::write_text(home / "data/kelpmoor/settings.json",
                     util::json::dump(Json{{"flutterPath", c.flutter_path}}));
    ASSERT_EQ(start("flutter --version", project.path().string()), "null");
    ASSERT_EQ(done(), c.found);
    auto l = lines();
    if (c.found) {
      EXPECT_EQ(l.at(1),
                (Line{"info", "Flutter 3.24.5 • channel stable • https://github.com/flutter/flutter.git"}));
    } else {
      EXPECT_TRUE(std::ranges::any_of(
          l, [](const Line& x) { return x.line.find("flutter: not found") != std::string::npos; }));
    }
  }
}

TEST_F(RepairStep, CancelEndsTheStepAsFailed) {
  test::ScopedEnv hang{"KMB_FLUTTER_HANG", "1"};
  ASSERT_EQ(start("flutter doctor -v", project.path().string()), "null");
  ASSERT_TRUE(probe->wait_for([](const auto& events) {
    return std::ranges::any_of(events, [](const test::Event& e) {
      return e.payload.find("stand-in: waiting") != std::string::npos;
    });
  }));
  EXPECT_TRUE(b.state->busy);
  // Another job may not start meanwhile.
  auto second = start("flutter --version", project.path().string());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有打包或安装任务正在进行");
  ASSERT_EQ(b.call("cancel_build"), "null");
  ASSERT_EQ(done(), false);
  EXPECT_FALSE(probe->busy_at_done);
  EXPECT_EQ(lines().back(), (Line{"error", "✖ 执行失败"}));
  EXPECT_FALSE(b.state->child);
}

// An exception on the job's thread (here the delivery of the command's log
// line) ends the step as failed with its text in the log; the slot is free.
TEST_F(RepairStep, AnExceptionEndsTheStepAsFailed) {
  struct Throwing : DoneProbe {
    using DoneProbe::DoneProbe;
    Status emit(std::string_view event, std::string payload) override {
      if (event == "ai:log" && payload.find(R"("level":"cmd")") != std::string::npos)
        throw std::runtime_error("delivery broke");
      return DoneProbe::emit(event, std::move(payload));
    }
  };
  auto throwing = std::make_shared<Throwing>(b.state);
  probe = throwing;
  b.app = throwing;
  ASSERT_EQ(start("flutter --version", project.path().string()), "null");
  ASSERT_EQ(done(), false);
  EXPECT_FALSE(probe->busy_at_done);
  EXPECT_EQ(lines(), (std::vector<Line>{{"error", "✖ 内部错误: delivery broke"}}));
  EXPECT_FALSE(b.state->busy);
}

TEST_F(RepairStep, RefusalsStartNothing) {
  struct Case {
    const char* args;
    bool busy;  // a build holds the slot
    const char* message;
  };
  const Case cases[] = {
      {R"({"command":"curl -O x.zip","cwd":""})", false,
       "不允许执行 curl（只能用 Flutter / Android / Xcode 等工具链命令）"},
      {R"({"command":"sudo flutter doctor","cwd":""})", true, "需要管理员权限，请复制到终端自己执行"},
      {R"({"command":"flutter doctor","cwd":""})", true, "已有打包或安装任务正在进行"},
      {R"({"command":"flutter doctor"})", false,
       "invalid args `cwd` for command `ai_run_step`: command ai_run_step missing required key cwd"},
      {R"({"cwd":"/"})", false,
       "invalid args `command` for command `ai_run_step`: command ai_run_step missing required key command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    b.state->busy = c.busy;
    b.state->cancelled = true;
    auto r = b.call("ai_run_step", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(b.state->busy, c.busy);
    EXPECT_TRUE(b.state->cancelled);
  }
  EXPECT_TRUE(probe->events().empty());
}

}  // namespace
