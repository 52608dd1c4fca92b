#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "builder/job.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// Live (not zombie) processes whose process group is `pgid`, read from /proc.
std::vector<pid_t> live_members(pid_t pgid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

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
  // Orphaned grandchildren are reaped by whoever adopts them; wait for that.
  for (int i = 0; i < 600 && !live_members(pgid).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(live_members(pgid).empty());
  for (const auto& e : bridge.app->events()) EXPECT_NE(e.payload, R"({"line":"never","level":"info"})");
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
  app::Call call{"cancel_build", util::json::Json::object(), bridge.app, bridge.state,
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
