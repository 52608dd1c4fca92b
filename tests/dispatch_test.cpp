#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/task_pool.h"
#include "support/harness.h"
#include "support/secret_service.h"

namespace {

TEST(Dispatch, NamesMatchExactly) {
  test::Bridge b;
  for (const char* name : {"Quit_app", "quit_app ", "", "quit"}) {
    auto r = b.call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  EXPECT_FALSE(b.app->exit_code());
}

TEST(Dispatch, QuitAppEndsWithStatusZero) {
  test::Bridge b;
  EXPECT_EQ(b.call("quit_app"), "null");
  EXPECT_EQ(b.app->exit_code(), 0);
}

// A command blocked on the task pool never delays another: with many pool
// tasks waiting, get_settings still answers, and quit_app, cancel_build and an
// unknown name are answered on the calling thread before the dispatcher returns.
TEST(Dispatch, BlockedCommandsDelayNoOther) {
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::NoSessionBus no_bus;
  constexpr int kBlocked = 64;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kBlocked; ++i)
    app::task_pool::spawn([gate, started] {
      ++*started;
      gate.wait();
    });
  struct Opener {  // opens the gate however the test ends
    std::shared_ptr<std::promise<void>> release;
    ~Opener() { release->set_value(); }
  } opener{release};

  for (int i = 0; i < 3000 && *started < kBlocked; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*started, kBlocked) << "every blocked task runs on a thread of its own";

  test::Bridge b;
  auto r = b.call("get_settings", "{}", std::chrono::seconds(30));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->starts_with(R"({"flutterPath":)")) << *r;

  struct Case {
    const char* name;
    bool handled;
    Result<std::string> want;
  } cases[] = {
      {"cancel_build", true, "null"},
      {"quit_app", true, "null"},
      {"cancel_build2", false, fail("Command cancel_build2 not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Result<std::string>> got;
    std::thread::id where;
    app::Call call{c.name, util::json::Json::object(), b.app, b.state, [&](Result<std::string> answer) {
                     got = std::move(answer);
                     where = std::this_thread::get_id();
                   }};
    EXPECT_EQ(app::dispatch_command(std::move(call)), c.handled);
    ASSERT_TRUE(got) << "answered before the dispatcher returned";
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(where, std::this_thread::get_id());
  }
  EXPECT_TRUE(b.state->cancelled);
  EXPECT_EQ(b.app->exit_code(), 0);
}

}  // namespace
