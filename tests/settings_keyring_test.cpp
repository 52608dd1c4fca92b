// The API key against the real gnome-keyring in a private session bus: it
// moves from an old settings file into the store at the next save, is read
// back from there, and a save with an empty key removes the entry.
#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/secret_service.h"

namespace {

using util::json::Json;

class Keyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new test::SessionBus();
    keyring_ = new test::GnomeKeyring(*bus_);
  }
  static void TearDownTestSuite() {
    delete keyring_;
    delete bus_;
  }
  void SetUp() override {
    ASSERT_TRUE(keyring_->ready()) << "gnome-keyring did not start";
    ASSERT_TRUE(platform::credentials::remove());
  }

  Json settings_json() {
    auto r = b.call("get_settings");
    EXPECT_TRUE(r) << r.error();
    return Json::parse(r.value_or("null"));
  }
  Json file_json() { return Json::parse(test::read_text(file)); }

  static inline test::SessionBus* bus_ = nullptr;
  static inline test::GnomeKeyring* keyring_ = nullptr;
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  std::filesystem::path file = dir / "kelpmoor" / "settings.json";
  test::Bridge b;
};

TEST_F(Keyring, OldFileKeyMovesToTheStoreAndAnEmptyKeyRemovesIt) {
  test::write_text(file, R"({"outputDir":"/out","ai":{"provider":"qwen","apiKey":"sk-old"}})");
  Json s = settings_json();
  EXPECT_EQ(s["ai"]["apiKey"], "sk-old");
  EXPECT_FALSE(platform::credentials::read());

  ASSERT_EQ(b.call("save_settings", Json{{"value", s}}.dump()), "null");
  EXPECT_EQ(file_json()["ai"]["apiKey"], "");
  EXPECT_EQ(file_json()["outputDir"], "/out");
  EXPECT_EQ(platform::credentials::read(), "sk-old");
  EXPECT_EQ(settings_json()["ai"]["apiKey"], "sk-old");

  s["ai"]["apiKey"] = "";
  ASSERT_EQ(b.call("save_settings", Json{{"value", s}}.dump()), "null");
  EXPECT_FALSE(platform::credentials::read());
  EXPECT_EQ(settings_json()["ai"]["apiKey"], "");
}

TEST_F(Keyring, TheStoreWinsOverTheFile) {
  ASSERT_TRUE(platform::credentials::set("sk-store"));
  test::write_text(file, R"({"ai":{"apiKey":"sk-file"}})");
  EXPECT_EQ(settings::load().ai.apiKey, "sk-store");
  // An update keeps the stored key and clears the file's.
  ASSERT_TRUE(settings::update([](settings::Settings& s) { s.outputDir = "/o"; }));
  EXPECT_EQ(platform::credentials::read(), "sk-store");
  EXPECT_EQ(file_json()["ai"]["apiKey"], "");
}

TEST_F(Keyring, ANewKeyReplacesTheStoredOne) {
  settings::Settings s;
  s.ai.apiKey = "sk-1";
  ASSERT_TRUE(settings::save(s));
  s.ai.apiKey = "sk-2";
  ASSERT_TRUE(settings::save(s));
  EXPECT_EQ(platform::credentials::read(), "sk-2");
  EXPECT_EQ(settings::load().ai.apiKey, "sk-2");
}

}  // namespace
