/*
 * Exercises the signing commands end to end through test::Bridge, which takes a command name and a
 * JSON argument string and returns either a result string or an error message. Each test has a
 * fresh temporary directory, and request() builds a valid keystore-generation request there. The
 * tests generate a keystore and read it back, check the exact argument-parsing errors of every
 * signing command, and run the project flow on a copied fixture app. That flow generates a
 * keystore, applies signing, then reads the project's keystore record. Order matters there: a
 * keystore must exist before apply_signing or project_keystore_info can point at it.
 */
#include <gtest/gtest.h>

#include "support/harness.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;

// The signing commands through the real dispatcher.
class SigningCommands : public ::testing::Test {
 protected:
  // The fixture is constructed anew for each TEST_F, so every test writes its keystores under its
  // own directory, built with dir / "relative/path".
  test::TempDir dir;
  test::Bridge bridge;

  // Eleven fields whose order matters: the array test passes the same values positionally in this
  // order. The four empty name parts are left out of the owner string.
  Json request(const fs::path& output) {
    return {{"output", output.string()},
            {"alias", "upload"},
            {"password", "secret"},
            {"validityYears", 2},
            {"storeType", "PKCS12"},
            {"cn", "Dev"},
            {"ou", ""},
            {"o", ""},
            {"l", ""},
            {"st", ""},
            {"c", "CN"}};
  }
};

TEST_F(SigningCommands, GenerateThenReadTheKeystore) {
  // The folder k does not exist beforehand, yet the later read finds the file, so generation
  // creates the missing parent folders.
  auto made = bridge.call("generate_keystore", Json{{"request", request(dir / "k/upload.p12")}}.dump());
  ASSERT_TRUE(made) << made.error();
  Json info = Json::parse(*made);
  // Keys in the record's order.
  std::vector<std::string> keys;
  util::json::Record record = util::json::Record::parse(*made);
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  // The full record has ten keys in this exact order, and the raw text comparison further down
  // depends on that order too.
  EXPECT_EQ(keys, (std::vector<std::string>{"storeFile", "alias", "aliases", "md5", "md5Plain", "sha1",
                                            "sha256", "owner", "validFrom", "validUntil"}));
  EXPECT_EQ(info["storeFile"], (dir / "k/upload.p12").string());
  EXPECT_EQ(info["aliases"], Json::array({"upload"}));
  // The empty ou, o, l and st fields add nothing, so only CN and C make up the owner.
  EXPECT_EQ(info["owner"], "CN=Dev, C=CN");

  // An empty alias still yields the record for the only alias, upload.
  auto read = bridge.call(
      "keystore_info",
      Json{{"storeFile", (dir / "k/upload.p12").string()}, {"password", "secret"}, {"alias", ""}}.dump());
  ASSERT_TRUE(read) << read.error();
  // Comparing the raw strings also checks the key order and formatting, not only the values.
  EXPECT_EQ(*read, *made);

  auto wrong = bridge.call(
      "keystore_info",
      Json{{"storeFile", (dir / "k/upload.p12").string()}, {"password", "nope-nope"}, {"alias", ""}}.dump());
  ASSERT_FALSE(wrong);
  // A wrong password fails with a fixed message instead of returning a partial record.
  EXPECT_EQ(wrong.error(), "密钥库密码错误");
}

TEST_F(SigningCommands, TheRequestAlsoReadsAsAnArray) {
  Json r = request(dir / "array.p12");
  Json values = Json::array({r["output"], r["alias"], r["password"], r["validityYears"], r["storeType"],
                             r["cn"], r["ou"], r["o"], r["l"], r["st"], r["c"]});
  // Passing the request as a plain array is read in the same field order as the object form.
  auto made = bridge.call("generate_keystore", Json{{"request", values}}.dump());
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "array.p12"));
}

TEST_F(SigningCommands, RequestReadingFailures) {
  // Every error about the request argument starts with this text, which names the argument and the
  // command.
  const std::string prefix = "invalid args `request` for command `generate_keystore`: ";
  // Builds a request with the given keys removed. The output path never.p12 must not appear after
  // any of these failures.
  auto without = [&](std::initializer_list<const char*> keys) {
    Json r = request(dir / "never.p12");
    for (const char* k : keys) r.erase(k);
    return Json{{"request", r}}.dump();
  };
  auto with = [&](const char* key, Json value) {
    Json r = request(dir / "never.p12");
    r[key] = std::move(value);
    return Json{{"request", r}}.dump();
  };
  // With output, validityYears and c all missing, only output is named, because it is the first of
  // them in request order. validityYears must be an unsigned 32-bit number, so a numeric string is
  // rejected. An array needs exactly eleven elements. An empty object fails because the request
  // key itself is missing.
  struct Case {
    std::string args, message;
  } cases[] = {
      {without({"alias"}), prefix + "missing field `alias`"},
      {without({"c", "validityYears", "output"}), prefix + "missing field `output`"},
      {without({"st"}), prefix + "missing field `st`"},
      {with("validityYears", "25"), prefix + "invalid type: string \"25\", expected u32"},
      {with("password", nullptr), prefix + "invalid type: null, expected a string"},
      {R"({"request":["a","b"]})",
       prefix + "invalid length 2, expected struct KeystoreRequest with 11 elements"},
      {"{}",
       "invalid args `request` for command `generate_keystore`: command generate_keystore missing required "
       "key request"},
  };
  for (const auto& c : cases) {
    auto r = bridge.call("generate_keystore", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.message);
  }
  // A negative value cannot be read as u32. Only the prefix is checked, so the wording after it is
  // free.
  auto negative = bridge.call("generate_keystore", with("validityYears", -1));
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().starts_with(prefix)) << negative.error();
  // None of the failed requests above wrote a file.
  EXPECT_FALSE(fs::exists(dir / "never.p12"));
}

// The argument named in each prefix is the failing key itself, such as alias, storeFile, path or
// keyPassword, not a whole request.
TEST_F(SigningCommands, ArgumentErrorsOfTheOtherCommands) {
  struct Case {
    std::string command, args, message;
  } cases[] = {
      {"keystore_info", R"({"storeFile":"x","password":"y"})",
       "invalid args `alias` for command `keystore_info`: command keystore_info missing required key alias"},
      {"keystore_info", R"({"storeFile":1,"password":"y","alias":""})",
       "invalid args `storeFile` for command `keystore_info`: invalid type: integer `1`, expected a string"},
      {"project_keystore_info", "{}",
       "invalid args `path` for command `project_keystore_info`: command project_keystore_info missing "
       "required key "
       "path"},
      {"apply_signing", R"({"path":"p","storeFile":"s","alias":"a","storePassword":"x"})",
       "invalid args `keyPassword` for command `apply_signing`: command apply_signing missing required key "
       "keyPassword"},
      {"apply_signing", R"({"path":"p","storeFile":"s","alias":false,"storePassword":"x","keyPassword":""})",
       "invalid args `alias` for command `apply_signing`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = bridge.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST_F(SigningCommands, ProjectKeystoreAndApply) {
  // The copied fixture app has no signing set up yet, so the first query returns the JSON text
  // null rather than an error.
  fs::copy(test::fixtures() / "groovy_app", dir.path(), fs::copy_options::recursive);
  std::string path = dir.path().string();
  auto none = bridge.call("project_keystore_info", Json{{"path", path}}.dump());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "null");

  std::string store = (dir / "android/app/upload.p12").string();
  // The keystore is generated inside the project before apply_signing refers to it.
  ASSERT_TRUE(bridge.call("generate_keystore", Json{{"request", request(store)}}.dump()));
  auto applied = bridge.call("apply_signing", Json{{"path", path},
                                                   {"storeFile", store},
                                                   {"alias", "upload"},
                                                   {"storePassword", "secret"},
                                                   {"keyPassword", ""}}
                                                  .dump());
  ASSERT_TRUE(applied) << applied.error();
  // The three messages name, in this order, android/key.properties, android/app/build.gradle and
  // android/.gitignore, one for each file touched.
  EXPECT_EQ(*applied, R"(["已写入 android/key.properties","已配置 release 签名 → android/app/build.gradle",)"
                      R"("已将签名文件加入 android/.gitignore，避免泄露"])");

  auto found = bridge.call("project_keystore_info", Json{{"path", path}}.dump());
  ASSERT_TRUE(found) << found.error();
  // After applying, the project record points at the new store and its alias.
  EXPECT_EQ(Json::parse(*found)["storeFile"], store);
  EXPECT_EQ(Json::parse(*found)["alias"], "upload");
}

// A real app's layout: the build file, already set up, loads
// android/app/key.properties. The record, the fingerprints and the new
// signing all go by that file.
TEST_F(SigningCommands, ProjectWhoseBuildFileLoadsTheAppFolderKeyFile) {
  // usual_loader is the loader call in the golden build file, which is rewritten below to load
  // app/key.properties instead.
  struct Case {
    const char *fixture, *gradle, *usual_loader;
  } cases[] = {
      {"groovy_signing", "android/app/build.gradle", "rootProject.file('key.properties')"},
      {"kotlin_signing", "android/app/build.gradle.kts", "rootProject.file(\"key.properties\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gradle);
    test::TempDir root;
    fs::copy(test::fixtures() / "groovy_app", root.path(), fs::copy_options::recursive);
    fs::remove(root / "android/app/build.gradle");
    std::string gradle = test::read_text(test::fixtures() / "expected" / c.fixture / c.gradle);
    // The loader path becomes app/key.properties, resolved against the android folder, so the key
    // file sits in android/app.
    gradle = util::replace_all(gradle, c.usual_loader, "rootProject.file(\"app/key.properties\")");
    test::write_text(root / c.gradle, gradle);
    std::string path = root.path().string();

    std::string old_store = (root / "android/app/old.p12").string();
    Json old_request = request(old_store);
    old_request["alias"] = "old";
    auto old = bridge.call("generate_keystore", Json{{"request", old_request}}.dump());
    ASSERT_TRUE(old) << old.error();
    // storeFile=old.p12 is relative, and load_project reports it as old_store, so it resolves
    // against the key file's own folder.
    test::write_text(root / "android/app/key.properties",
                     "storePassword=secret\nkeyPassword=secret\nkeyAlias=old\nstoreFile=old.p12\n");

    auto loaded = bridge.call("load_project", Json{{"path", path}}.dump());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(Json::parse(*loaded)["android"]["signing"],
              Json::parse(R"({"keyProperties":true,"gradlePatched":true,"storeFile":")" + old_store +
                          R"(","storeFileExists":true,"keyAlias":"old"})"));
    auto shown = bridge.call("project_keystore_info", Json{{"path", path}}.dump());
    ASSERT_TRUE(shown) << shown.error();
    // Reading with the key file's password and alias gives the same record as generating the old
    // keystore.
    EXPECT_EQ(*shown, *old);

    std::string new_store = (root / "android/app/upload.p12").string();
    auto made = bridge.call("generate_keystore", Json{{"request", request(new_store)}}.dump());
    ASSERT_TRUE(made) << made.error();
    // keyPassword is empty here, yet the written key file holds keyPassword=secret, so an empty
    // key password takes the store password.
    auto applied = bridge.call("apply_signing", Json{{"path", path},
                                                     {"storeFile", new_store},
                                                     {"alias", "upload"},
                                                     {"storePassword", "secret"},
                                                     {"keyPassword", ""}}
                                                    .dump());
    ASSERT_TRUE(applied) << applied.error();
    // The middle message names c.gradle and reports it as already configured, because the build
    // file already has its signing setup.
    EXPECT_EQ(Json::parse(*applied),
              Json::parse(util::fmt(R"(["已写入 android/app/key.properties",)"
                                    R"("{} 已包含签名配置，无需修改",)"
                                    R"("已将签名文件加入 android/.gitignore，避免泄露"])",
                                    c.gradle)));
    EXPECT_EQ(test::read_text(root / "android/app/key.properties"),
              "storePassword=secret\nkeyPassword=secret\nkeyAlias=upload\nstoreFile=upload.p12\n");
    // The build file is left byte for byte as it was, and no second key file appears in the
    // android folder.
    EXPECT_EQ(test::read_text(root / c.gradle), gradle);
    EXPECT_FALSE(fs::exists(root / "android/key.properties"));

    auto now = bridge.call("project_keystore_info", Json{{"path", path}}.dump());
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, *made);
    // The fingerprints differ, so the record really comes from the new keystore.
    EXPECT_NE(Json::parse(*now)["sha256"], Json::parse(*old)["sha256"]);
  }
}

}  // namespace
