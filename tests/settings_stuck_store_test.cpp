// A Secret Service that owns its bus name but never answers: every call to it
// is cut off by its deadline, so the settings commands still answer.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/secret_service.h"

namespace {

using util::json::Json;

TEST(StuckStore, SettingsCommandsStillAnswer) {
  test::SessionBus bus;
  test::SilentSecretService service(bus);
  ASSERT_TRUE(service.ready());
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  test::Bridge b;
  // The D-Bus default reply time-out alone is 25 s per call; the deadline is a few seconds.
  constexpr auto bound = std::chrono::seconds(20);

  auto got = b.call("get_settings", "{}", bound);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(Json::parse(*got)["ai"]["provider"], "deepseek");

  EXPECT_EQ(b.call("save_project_prefs", R"({"path":"/p","prefs":{"a":1}})", bound), "null");
  EXPECT_EQ(Json::parse(test::read_text(dir / "kelpmoor" / "settings.json"))["projectPrefs"]["/p"]["a"], 1);

  auto saved = b.call("save_settings", R"({"value":{"ai":{"apiKey":"sk-1"}}})", bound);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "API Key 无法存入系统凭据存储: 系统凭据存储没有响应");
}

}  // namespace
