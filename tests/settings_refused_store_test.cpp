// A credential store that refuses: gnome-keyring with its collections locked
// and no prompter to unlock them. The save fails with the store's own text and
// leaves the file as it was; a load that cannot read the store counts it as
// holding no entry.
#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/secret_service.h"

namespace {

using util::json::Json;

TEST(RefusedStore, SaveFailsAndLeavesTheFileUntouched) {
  test::SessionBus bus;
  test::GnomeKeyring keyring(bus);
  ASSERT_TRUE(keyring.ready());
  test::TempDir dir;
  test::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  auto file = dir / "kelpmoor" / "settings.json";
  ASSERT_TRUE(platform::credentials::set("sk-stored"));
  ASSERT_TRUE(keyring.lock_all());

  const std::string old = R"({"outputDir":"/old","ai":{"apiKey":"sk-file"}})";
  test::write_text(file, old);
  test::Bridge b;
  // Locked behind the app's back after it wrote the key: the app keeps the
  // entry it wrote for the life of the process, so the stored key stands.
  auto got = b.call("get_settings");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(Json::parse(*got)["ai"]["apiKey"], "sk-stored");

  settings::Settings s;
  s.outputDir = "/new";
  s.ai.apiKey = "sk-new";
  auto r = b.call("save_settings", Json{{"value", Json::parse(settings::to_json(s).dump())}}.dump());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API Key 无法存入系统凭据存储: Cannot create an item in a locked collection");
  EXPECT_EQ(test::read_text(file), old);
  // The refused write made the app forget the entry; the locked store cannot
  // be read, so the file's key stands.
  got = b.call("get_settings");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(Json::parse(*got)["ai"]["apiKey"], "sk-file");

  // Without a file, none is created.
  std::filesystem::remove(file);
  EXPECT_FALSE(settings::save(s));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
