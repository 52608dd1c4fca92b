#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "builder/job.h"
#include "builder/watch.h"
#include "support/harness.h"
#include "support/processes.h"

namespace {

using namespace std::chrono_literals;
using test::live_members;

std::optional<pid_t> recorded(builder::BuildState& s) {
  std::lock_guard l(s.child_lock);
  return s.child;
}

struct CancelFixture : ::testing::Test {
  test::Bridge bridge;
  test::TempDir dir;
  builder::Job job{bridge.app, dir.path().string(), bridge.state, "build"};

  // Starts a job whose child and two grandchildren sleep, and waits until
  // every one of them runs.
  std::future<Result<bool>> start_sleepers(pid_t& pgid) {
    auto f = std::async(std::launch::async, [this] {
      util::Command c("/bin/sh");
      c.arg("-c").arg("sleep 600 & (sleep 600; echo never) & echo started; wait");
      return job.run(c);
    });
    EXPECT_TRUE(bridge.app->wait_for([](const auto& events) {
      for (const auto& e : events)
        if (e.payload == R"({"line":"started","level":"info"})") return true;
      return false;
    }));
    auto pid = recorded(*bridge.state);
    EXPECT_TRUE(pid);
    pgid = pid.value_or(0);
    return f;
  }
};

TEST_F(CancelFixture, CancelBuildEndsTheWholeGroup) {
  pid_t pgid = 0;
  auto f = start_sleepers(pgid);
  ASSERT_GT(pgid, 1);
  EXPECT_GE(live_members(pgid).size(), 3u);

  EXPECT_EQ(bridge.call("cancel_build"), "null");
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(bridge.state->cancelled);
  EXPECT_FALSE(recorded(*bridge.state));
  EXPECT_TRUE(test::group_gone(pgid));
  for (const auto& e : bridge.app->events()) EXPECT_NE(e.payload, R"({"line":"never","level":"info"})");
}

// A cancel ends the wait whatever the group does with SIGTERM: SIGKILL for
// the group after the grace, and no more waiting for pipes that a process
// outside the group holds once the pipe grace is over too. Each script
// writes "ready" once its processes are in place.
TEST_F(CancelFixture, CancelEndsTheWaitWhateverTheGroupDoes) {
  using builder::kPipeGrace;
  using builder::kTermGrace;
  struct Case {
    const char* what;
    const char* script;
    bool captured;                  // through Job::capture instead of Job::run
    std::chrono::milliseconds min;  // the cancel takes at least this long
    const char* line;               // a log line that must come, or nullptr
  };
  const Case cases[] = {
      {"a grandchild that ignores SIGTERM holds the pipes",
       "(trap '' TERM; : > ready; sleep 600; echo never) & wait", false, kTermGrace, nullptr},
      {"the same, captured", "(trap '' TERM; : > ready; sleep 600; echo never) & wait", true, kTermGrace,
       nullptr},
      {"the leader ignores SIGTERM", "trap '' TERM; : > ready; sleep 600; echo never", false, kTermGrace,
       nullptr},
      {"the leader cleans up on SIGTERM within the grace",
       "trap 'sleep 0.3; echo cleaned; exit 3' TERM; sleep 600 & : > ready; wait", false, 0ms, "cleaned"},
      {"a process outside the group holds the pipes",
       "setsid sh -c 'echo $$ > escaped; : > ready; exec sleep 600' & wait", false, kTermGrace + kPipeGrace,
       nullptr},
      {"the same, captured", "setsid sh -c 'echo $$ > escaped; : > ready; exec sleep 600' & wait", true,
       kTermGrace + kPipeGrace, nullptr},
  };
  // The graces, and room for a loaded machine; without them the wait lasts
  // as long as the sleeps, 600 s.
  const auto bound = kTermGrace + kPipeGrace + 15s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridge.app->clear();
    std::filesystem::remove(dir / "ready");
    std::filesystem::remove(dir / "escaped");
    bridge.state->cancelled = false;
    auto f = std::async(std::launch::async, [&]() -> Result<bool> {
      util::Command sh("/bin/sh");
      sh.arg("-c").arg(c.script);
      if (!c.captured) return job.run(sh);
      auto out = job.capture(sh, 1 << 20, test::kToolDeadline);
      if (!out) return std::unexpected(out.error());
      return out->ok;
    });
    // The script may be ready before the job has recorded it.
    for (int i = 0; i < 3000 && !(std::filesystem::exists(dir / "ready") && recorded(*bridge.state)); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir / "ready"));
    auto pgid = recorded(*bridge.state);
    ASSERT_TRUE(pgid);

    auto cancelled = std::chrono::steady_clock::now();
    builder::cancel(*bridge.state);
    ASSERT_EQ(f.wait_for(bound), std::future_status::ready);
    auto took = std::chrono::steady_clock::now() - cancelled;
    EXPECT_GE(took, c.min);
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_FALSE(recorded(*bridge.state));
    EXPECT_TRUE(test::group_gone(*pgid));
    if (c.line) {
      EXPECT_TRUE(bridge.app->wait_for(
          [&](const auto& events) {
            for (const auto& e : events)
              if (e.json()["line"] == c.line) return true;
            return false;
          },
          1s));
    }
    for (const auto& e : bridge.app->events()) EXPECT_NE(e.json()["line"], "never");

    if (std::filesystem::exists(dir / "escaped")) {
      // Out of the group's reach, and no longer waited for.
      pid_t escaped = std::stoi(test::read_text(dir / "escaped"));
      EXPECT_TRUE(test::group_of(escaped));
      ::kill(escaped, SIGKILL);
    }
  }
}

TEST_F(CancelFixture, CancelledStaysSetUntilTheNextJobStart) {
  EXPECT_EQ(bridge.call("cancel_build"), "null");
  EXPECT_TRUE(bridge.state->cancelled);
  util::Command c("true");
  ASSERT_TRUE(job.run(c));
  EXPECT_TRUE(bridge.state->cancelled);

  ASSERT_TRUE(builder::take_slot(*bridge.state));
  EXPECT_FALSE(bridge.state->cancelled);
  EXPECT_TRUE(bridge.state->busy);
}

TEST_F(CancelFixture, ARefusedStartChangesNothing) {
  pid_t pgid = 0;
  ASSERT_TRUE(builder::take_slot(*bridge.state));
  auto f = start_sleepers(pgid);
  bridge.state->cancelled = true;  // as after a cancel that the job has not seen yet

  auto second = builder::take_slot(*bridge.state);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "已有打包或安装任务正在进行");
  EXPECT_TRUE(bridge.state->busy);
  EXPECT_TRUE(bridge.state->cancelled);
  EXPECT_EQ(recorded(*bridge.state), pgid);
  EXPECT_GE(live_members(pgid).size(), 3u);

  builder::cancel(*bridge.state);
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
}

TEST_F(CancelFixture, CancelWithNothingRunningAnswersAtOnce) {
  bool answered = false;
  app::Call call{"cancel_build", {}, bridge.app, bridge.state,
                 [&](Result<std::string> r) {
                   EXPECT_EQ(r, "null");
                   answered = true;
                 }};
  EXPECT_TRUE(app::dispatch_command(std::move(call)));
  EXPECT_TRUE(answered);  // before the dispatcher returned
  EXPECT_TRUE(bridge.state->cancelled);
  EXPECT_FALSE(bridge.state->busy);
}

}  // namespace
