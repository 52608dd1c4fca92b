// The end of the process while a job runs: the job is cancelled, waited for
// within a bound, and whatever it did not get to finish (the restore of the
// switched API addresses, the end of its process group) is done for it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "builder/job.h"
#include "builder/watch.h"
#include "support/build_fixture.h"
#include "support/processes.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using namespace std::chrono_literals;

class Exit : public test::BuildFixture {};

TEST_F(Exit, NothingRunning) {
  // Nothing to wait for: it answers long before the bound, however busy the machine.
  auto from = std::chrono::steady_clock::now();
  EXPECT_TRUE(builder::end_for_exit(*b.state, 120s));
  EXPECT_LT(std::chrono::steady_clock::now() - from, 60s);
  EXPECT_TRUE(b.app->events().empty());
}

TEST_F(Exit, ABuildIsEndedAndItsSwitchedFilesPutBack) {
  struct Case {
    const char* what;
    const char* env;  // the stand-in flutter's variable that keeps "flutter build apk" running
    std::chrono::milliseconds wait;
    bool ended;  // the build ended within the wait
  };
  // The graces, and room for a loaded machine.
  const auto enough = builder::kTermGrace + builder::kPipeGrace + 15s;
  const Case cases[] = {
      {"flutter ends on SIGTERM", "KMB_FLUTTER_HANG", enough, true},
      {"a helper ignores SIGTERM and holds the pipes", "KMB_FLUTTER_HOLD", enough, true},
      {"an exit that cannot wait", "KMB_FLUTTER_HOLD", 0ms, false},
  };
  const std::string original = "const api = 'https://prod.example.com';\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path config = project / "lib/config.dart";
    test::write_text(config, original);
    test::ScopedEnv keep(c.env, "apk");
    b.app->clear();
    Json changes =
        Json::array({{"lib/config.dart", 1, "https://prod.example.com", "https://test.example.com"}});
    ASSERT_EQ(
        start(request({{"targets", {"apk"}}, {"endpointChanges", changes}, {"restoreEndpoints", true}})),
        Result<std::string>("null"));
    std::optional<pid_t> pgid;
    if (std::string_view(c.env) == "KMB_FLUTTER_HOLD") {
      pgid = wait_helper();
    } else {
      ASSERT_TRUE(wait_log("stand-in: waiting"));
      std::lock_guard l(b.state->child_lock);
      pgid = b.state->child;
    }
    ASSERT_TRUE(pgid);
    ASSERT_NE(test::read_text(config), original);

    EXPECT_EQ(builder::end_for_exit(*b.state, c.wait), c.ended);
    // As the process would end now: the file is back, the group gone.
    EXPECT_EQ(test::read_text(config), original);
    EXPECT_TRUE(test::group_gone(*pgid));

    // The build itself still ends, and puts nothing back a second time.
    Json done = wait_done();
    EXPECT_TRUE(done["cancelled"].get<bool>());
    EXPECT_EQ(test::read_text(config), original);
    EXPECT_EQ(log_lines("error"), std::vector<std::string>{});
    auto logs = log_lines();
    bool restored_by_build =
        std::find(logs.begin(), logs.end(), "已把接口地址恢复为打包前的值") != logs.end();
    EXPECT_EQ(restored_by_build, c.ended);
  }
}

}  // namespace
