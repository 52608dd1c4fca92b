// Build jobs through the dispatcher, with the stand-in flutter, ditto and
// hdiutil on the search path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <future>
#include <regex>

#include "app/dispatch.h"
#include "builder/outputs.h"
#include "builder/watch.h"
#include "support/build_fixture.h"
#include "support/processes.h"
#include "util/regex.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// request, build, start, stream, tasks, log_lines, artifact_names, pack_calls and the wait helpers
// used below all come from test::BuildFixture.
class Build : public test::BuildFixture {};

// strftime returns the count of characters written, used here as the string length. The format
// always yields eight digits, an underscore and six digits, so two stamps compare in time order as
// plain strings.
std::string stamp_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm));
}

TEST_F(Build, AndroidTargetsEventsLogAndOutputFolder) {
  std::string before = stamp_now();
  // Takes stamps just before and after the build, so the output folder's stamp can be checked to
  // lie between them.
  Json done = build(request({{"targets", {"apk", "aab"}}, {"splitPerAbi", true}}));
  std::string after = stamp_now();

  ASSERT_TRUE(done["success"].get<bool>()) << done.dump();
  std::string out = done["outputDir"];
  std::string name = fs::path(out).filename();
  EXPECT_EQ(fs::path(out).parent_path(), project / "dist");
  // The folder name is pubspec name, version, build number and a local time stamp joined by
  // underscores.
  ASSERT_TRUE(util::Regex(R"(^myapp_1\.4\.2_9_\d{8}_\d{6}$)").is_match(name).value()) << name;
  // "myapp_1.4.2_9_" is 14 characters, so substr(14) is the time stamp alone.
  EXPECT_GE(name.substr(14), before);
  EXPECT_LE(name.substr(14), after);

  std::string p = project.string();
  // Stream lines are the event kind and then its text. Task lines end in a space when the message
  // is empty. Both tasks are announced as pending before either runs, and targets run in request
  // order. Split APKs are delivered in name order, arm64-v8a before armeabi-v7a, although flutter
  // reported armeabi-v7a first; their names drop "app-" and "-release".
  Lines want = {
      "task apk pending ",
      "task aab pending ",
      "info Flutter: " + (tools_dir / "flutter").string(),
      "info 项目: " + p + "  版本: 1.4.2+9",
      "task apk running ",
      "step ▶ 开始打包 Android APK",
      "cmd $ flutter build apk --split-per-abi --release --build-name=1.4.2 --build-number=9",
      "info Running Gradle task 'assembleRelease'...",
      "info ✓ Built build/app/outputs/flutter-apk/app-armeabi-v7a-release.apk (7.1MB)",
      "info ✓ Built build/app/outputs/flutter-apk/app-arm64-v8a-release.apk (7.1MB)",
      "info ✓ Built build/app/outputs/flutter-apk/app-x86_64-release.apk (7.1MB)",
      "ok 📦 " + out + "/myapp_1.4.2_9_arm64-v8a.apk",
      "ok 📦 " + out + "/myapp_1.4.2_9_armeabi-v7a.apk",
      "ok 📦 " + out + "/myapp_1.4.2_9_x86_64.apk",
      "task apk success ",
      "ok ✔ Android APK 打包完成，用时 Ns",
      "task aab running ",
      "step ▶ 开始打包 Android AAB",
      "cmd $ flutter build appbundle --release --build-name=1.4.2 --build-number=9",
      "info Running Gradle task 'bundleRelease'...",
      "info ✓ Built build/app/outputs/bundle/release/app-release.aab (20.4MB)",
      "ok 📦 " + out + "/myapp_1.4.2_9.aab",
      "task aab success ",
      "ok ✔ Android AAB 打包完成，用时 Ns",
      "done",
  };
  EXPECT_EQ(stream(), want);

  // The done event: keys in order, every artifact with its size.
  Json first = done["artifacts"][0];
  // An artifact's keys appear as target, path, size. Each file the flutter script writes is 16
  // bytes.
  EXPECT_EQ(first.dump(), Json::parse(util::fmt(R"({{"target":"apk","path":{},"size":16}})",
                                                Json(out + "/myapp_1.4.2_9_arm64-v8a.apk").dump()))
                              .dump());
  // The raw payload keeps success, cancelled and outputDir first in that order.
  EXPECT_EQ(b.app->events("build:done").back().payload.substr(0, 40),
            R"({"success":true,"cancelled":false,"outpu)");
  EXPECT_EQ(done["artifacts"].size(), 4u);
  for (const auto& a : done["artifacts"]) EXPECT_EQ(fs::file_size(a["path"].get<std::string>()), 16u);
  EXPECT_TRUE(fs::exists(out + "/myapp_1.4.2_9.aab"));
  // No .sha1 file is written next to an artifact.
  EXPECT_FALSE(fs::exists(out + "/myapp_1.4.2_9_arm64-v8a.apk.sha1"));
  // Only finished tasks carry a duration; pending and running events report 0.
  for (const auto& t : tasks()) {
    if (t["status"] == "pending" || t["status"] == "running") {
      EXPECT_EQ(t["durationMs"], 0);
    }
  }
  // The raw event text keeps target, status, durationMs, message, while dump() of a parsed task
  // elsewhere lists the keys alphabetically.
  EXPECT_EQ(b.app->events("build:task")[0].payload,
            R"({"target":"apk","status":"pending","durationMs":0,"message":""})");
}

// One output keeps the plain name_version_build form, with a flavour appended after "_". When a
// target leaves two files, KMB_FLUTTER_EXTRA supplying the second, each name takes its source
// file's stem as a suffix. An unsigned IPA becomes a zipped archive. Request build name and number
// are trimmed before use.
TEST_F(Build, DeliveryPerTarget) {
  struct Case {
    const char* name;
    Json fields;
    const char* extra;  // further files the stand-in writes
    Lines artifacts;
  } cases[] = {
      {"one apk", {{"targets", {"apk"}}}, "", {"myapp_1.4.2_9.apk"}},
      {"apk of a flavour", {{"targets", {"apk"}}, {"flavor", "prod"}}, "", {"myapp_1.4.2_9_prod.apk"}},
      {"split apks of a flavour",
       {{"targets", {"apk"}}, {"flavor", "prod"}, {"splitPerAbi", true}},
       "",
       {"myapp_1.4.2_9_prod-arm64-v8a.apk", "myapp_1.4.2_9_prod-armeabi-v7a.apk",
        "myapp_1.4.2_9_prod-x86_64.apk"}},
      {"one aab", {{"targets", {"aab"}}}, "", {"myapp_1.4.2_9.aab"}},
      {"two aabs",
       {{"targets", {"aab"}}},
       "build/app/outputs/bundle/stagingRelease/app-staging-release.aab",
       {"myapp_1.4.2_9_app-release.aab", "myapp_1.4.2_9_app-staging-release.aab"}},
      {"one ipa", {{"targets", {"ipa"}}, {"iosExportMethod", "ad-hoc"}}, "", {"myapp_1.4.2_9.ipa"}},
      {"two ipas",
       {{"targets", {"ipa"}}},
       "build/ios/ipa/Other.ipa",
       {"myapp_1.4.2_9_Other.ipa", "myapp_1.4.2_9_myapp.ipa"}},
      {"unsigned ipa",
       {{"targets", {"ipa"}}, {"iosNoCodesign", true}},
       "",
       {"myapp_1.4.2_9_ios_unsigned.xcarchive.zip"}},
      {"macos zip", {{"targets", {"macos"}}}, "", {"myapp_1.4.2_9_macos.zip"}},
      {"macos disk image", {{"targets", {"macos"}}, {"macDmg", true}}, "", {"myapp_1.4.2_9_macos.dmg"}},
      {"build name and number from the request",
       {{"targets", {"aab"}}, {"buildName", " 2.0.0 "}, {"buildNumber", "\t12 "}},
       "",
       {"myapp_2.0.0_12.aab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without an extra file still set the variable, to an empty string.
    test::ScopedEnv extra("KMB_FLUTTER_EXTRA", c.extra);
    // A new project per case, so outputs left by an earlier case cannot be delivered again.
    Json done = build(request(c.fields, make_project()));
    EXPECT_TRUE(done["success"].get<bool>()) << done.dump();
    EXPECT_EQ(artifact_names(done), c.artifacts);
  }
}

TEST_F(Build, PackingToolsGetTheirArguments) {
  std::string app = (project / "build/macos/Build/Products/Release/myapp.app").string();
  // The staging folder is fixed, not per build, and the DMG is built from it.
  std::string staging = builder::dmg_staging_dir().string();
  // The macOS zip and the unsigned archive zip come from one build, the DMG from a second, so
  // pack_calls holds the calls of both in order.
  Json zip = build(request({{"targets", {"macos", "ipa"}}, {"iosNoCodesign", true}}));
  std::string out = zip["outputDir"];
  Json dmg = build(request({{"targets", {"macos"}}, {"macDmg", true}}));
  std::string out2 = dmg["outputDir"];
  // The tools write under a temporary name that keeps the extension; its digits vary.
  const std::regex digits(R"re(\.tmp[0-9]+\.)re");
  Lines calls = pack_calls();
  for (auto& line : calls) line = std::regex_replace(line, digits, ".tmpN.");
  // Zips use ditto with -c -k --sequesterRsrc --keepParent into a hidden temporary name. The DMG
  // path first copies the app into staging, then runs hdiutil create with UDZO. The last entry
  // lists the staging content as hdiutil saw it: the app and a link to /Applications.
  Lines want = {
      "ditto\t-c\t-k\t--sequesterRsrc\t--keepParent\t" + app + "\t" + out + "/.myapp_1.4.2_9_macos.tmpN.zip",
      "ditto\t-c\t-k\t--sequesterRsrc\t--keepParent\t" + project.string() +
          "/build/ios/archive/Runner.xcarchive\t" + out + "/.myapp_1.4.2_9_ios_unsigned.xcarchive.tmpN.zip",
      "ditto\t" + app + "\t" + staging + "/myapp.app",
      "hdiutil\tcreate\t-volname\tmyapp\t-srcfolder\t" + staging + "\t-ov\t-format\tUDZO\t" + out2 +
          "/.myapp_1.4.2_9_macos.tmpN.dmg",
      "hdiutil-volume\tApplications->/Applications\tmyapp.app",
  };
  EXPECT_EQ(calls, want);
  // Each took its artifact's name once its tool had finished (the two
  // builds may share their output folder when they start in one second).
  for (const fs::path& artifact : {fs::path(out) / "myapp_1.4.2_9_macos.zip",
                                   fs::path(out) / "myapp_1.4.2_9_ios_unsigned.xcarchive.zip",
                                   fs::path(out2) / "myapp_1.4.2_9_macos.dmg"})
    EXPECT_TRUE(fs::is_regular_file(artifact)) << artifact;
  // No hidden temporary file is left in either output folder, so every one was renamed to its
  // final name.
  for (const std::string& dir : {out, out2})
    for (const auto& [name, content] : test::tree(dir)) EXPECT_FALSE(name.starts_with(".")) << name;
  EXPECT_FALSE(fs::exists(staging));  // removed after hdiutil
  auto info = log_lines("info");
  EXPECT_NE(std::find(info.begin(), info.end(), "正在生成 DMG…"), info.end());
  auto cmds = log_lines("cmd");
  for (auto& line : cmds) line = std::regex_replace(line, digits, ".tmpN.");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                      "$ hdiutil create -volname myapp -srcfolder " + staging + " -ov -format UDZO " + out2 +
                          "/.myapp_1.4.2_9_macos.tmpN.dmg"),
            cmds.end());
}

// A failed copy into staging leaves the folder behind; the next DMG build must clear it first.
TEST_F(Build, DiskImageStagingFolder) {
  fs::path staging = builder::dmg_staging_dir();
  Json req = request({{"targets", {"macos"}}, {"macDmg", true}});
  {
    // KMB_DITTO_FAIL set to copy makes the copy step fail, and the task message names that step.
    test::ScopedEnv f("KMB_DITTO_FAIL", "copy");
    Json done = build(req);
    EXPECT_FALSE(done["success"].get<bool>());
    EXPECT_EQ(tasks().back()["message"], "复制 .app 失败");
    EXPECT_TRUE(fs::is_directory(staging));  // left in place
  }
  // A file planted in staging checks that the next image does not pick up old content.
  test::write_text(staging / "left-over.txt", "from the failed image");
  {
    test::ScopedEnv f("KMB_HDIUTIL_FAIL", "1");
    Json done = build(req);
    EXPECT_EQ(tasks().back()["message"], "生成 DMG 失败");
    EXPECT_FALSE(fs::exists(staging));  // removed even though hdiutil failed
  }
  // The recorded staging content has only the app and the link, so left-over.txt was removed
  // before the copy.
  Lines calls = pack_calls();
  EXPECT_EQ(calls.back(),
            "hdiutil-volume\tApplications->/Applications\tmyapp.app");  // the left-over was cleared
  Json done = build(req);
  EXPECT_TRUE(done["success"].get<bool>());
  EXPECT_FALSE(fs::exists(staging));
}

// Files from an earlier build, modified long before the target started.
void plant_old_outputs(const fs::path& project) {
  // One hour before now is well before any target starts, so these files count as old.
  auto old = fs::file_time_type::clock::now() - 1h;
  for (const char* f : {"build/app/outputs/flutter-apk/app-arm64-v8a-release.apk", "build/ios/ipa/Old.ipa",
                        "build/app/outputs/bundle/release/old.aab"}) {
    test::write_text(project / f, "old");
    fs::last_write_time(project / f, old);
  }
}

// Old files sit in the same folders flutter writes to; only the new APK and IPA are delivered, one
// of each.
TEST_F(Build, OldOutputsAndMissingOutputs) {
  plant_old_outputs(project);
  Json done = build(request({{"targets", {"apk", "ipa"}}}));
  EXPECT_EQ(artifact_names(done), (Lines{"myapp_1.4.2_9.apk", "myapp_1.4.2_9.ipa"}));

  // A successful flutter that leaves only old files, or no archive, or no app.
  test::ScopedEnv none("KMB_FLUTTER_NO_OUTPUT", "1");
  // With KMB_FLUTTER_NO_OUTPUT flutter reports success but writes nothing new. Each target then
  // fails with its own message, and macOS uses a different one because no .app is found.
  struct Case {
    Json fields;
    const char* message;
  } cases[] = {
      {{{"targets", {"apk"}}}, "Android APK 构建成功，但没有找到产物文件"},
      {{{"targets", {"aab"}}}, "Android AAB 构建成功，但没有找到产物文件"},
      {{{"targets", {"ipa"}}}, "iOS IPA 构建成功，但没有找到产物文件"},
      {{{"targets", {"ipa"}}, {"iosNoCodesign", true}}, "iOS IPA 构建成功，但没有找到产物文件"},
      {{{"targets", {"macos"}}}, "未找到 .app 产物"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fs::path p = make_project();
    plant_old_outputs(p);
    Json d = build(request(c.fields, p));
    EXPECT_FALSE(d["success"].get<bool>());
    EXPECT_EQ(d["artifacts"].size(), 0u);
    auto t = tasks();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back()["status"], "failed");
    EXPECT_EQ(t.back()["message"], c.message);
    // The failure message is logged once as an error, prefixed with "✖ ".
    EXPECT_EQ(log_lines("error"), Lines{std::string("✖ ") + c.message});
  }
}

TEST_F(Build, NewestOfTwoApps) {
  fs::path release = project / "build/macos/Build/Products/Release";
  fs::create_directories(release / "zzz_old.app");
  fs::last_write_time(release / "zzz_old.app", fs::file_time_type::clock::now() - 1h);
  Json done = build(request({{"targets", {"macos"}}}));
  ASSERT_TRUE(done["success"].get<bool>());
  EXPECT_NE(pack_calls().at(0).find("/myapp.app\t"), std::string::npos);
}

// With no name the name part is empty, so the folder begins with "_". A version without "+" gives
// build number 1.
TEST_F(Build, PubspecWithoutName) {
  fs::path p = make_project("description: no name\nversion: 3.1.0\n");
  Json done = build(request({{"targets", {"aab"}}}, p));
  ASSERT_TRUE(done["success"].get<bool>());
  EXPECT_TRUE(util::Regex(R"(^_3\.1\.0_1_\d{8}_\d{6}$)")
                  .is_match(fs::path(done["outputDir"]).filename().string())
                  .value());
  EXPECT_EQ(artifact_names(done), Lines{"_3.1.0_1.aab"});
}

// Events run windows pending, apk pending, windows skipped, apk running, apk success, five in all.
// A skipped target marks the build unsuccessful but does not stop the APK.
TEST_F(Build, WindowsIsSkippedAndFailsTheBuild) {
  Json done = build(request({{"targets", {"windows", "apk"}}, {"winZip", true}}));
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_FALSE(done["cancelled"].get<bool>());
  EXPECT_EQ(artifact_names(done), Lines{"myapp_1.4.2_9.apk"});
  auto t = tasks();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(
      t[2].dump(),
      R"({"durationMs":0,"message":"Windows 包只能在 Windows 电脑上打包","status":"skipped","target":"windows"})");
  EXPECT_EQ(log_lines("warn"), Lines{"⚠ 跳过 windows: Windows 包只能在 Windows 电脑上打包"});
  EXPECT_EQ(t[4]["status"], "success");
}

// KMB_FLUTTER_FAIL set to apk fails only that build. clean runs before pub get, and both run
// before any target starts. The failed task event is followed at once by its error line, and the
// AAB still runs.
TEST_F(Build, FailingTargetThenGoodTarget) {
  test::ScopedEnv f("KMB_FLUTTER_FAIL", "apk");
  Json done = build(request({{"targets", {"apk", "aab"}}, {"clean", true}, {"pubGet", true}}));
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(artifact_names(done), Lines{"myapp_1.4.2_9.aab"});
  Lines s = stream();
  auto at = [&](const std::string& line) { return std::find(s.begin(), s.end(), line) - s.begin(); };
  EXPECT_LT(at("cmd $ flutter clean"), at("cmd $ flutter pub get"));
  EXPECT_LT(at("info Got dependencies!"), at("task apk running "));
  EXPECT_LT(at("stderr FAILURE: Build failed with an exception."),
            at("task apk failed flutter build 失败，请查看日志"));
  EXPECT_EQ(at("task apk failed flutter build 失败，请查看日志") + 1, at("error ✖ Android APK 打包失败"));
  EXPECT_LT(at("error ✖ Android APK 打包失败"), at("task aab success "));
  EXPECT_EQ(log_lines("error"), Lines{"✖ Android APK 打包失败"});
  // Index 3 is the APK's failed event, after two pending and one running; a failed task carries
  // its elapsed time.
  EXPECT_GT(tasks()[3]["durationMs"].get<std::uint64_t>(), 0u);
}

TEST_F(Build, FailedPubGetEndsThePipeline) {
  // Both pub and clean fail here; only the pub get failure ends the build.
  test::ScopedEnv f("KMB_FLUTTER_FAIL", "pub clean");  // a failed clean is ignored
  Json done = build(request({{"targets", {"apk"}}, {"clean", true}, {"pubGet", true}}));
  EXPECT_FALSE(done["success"].get<bool>());
  // An empty outputDir shows that no output folder was made, since the pipeline stopped first.
  EXPECT_EQ(done["outputDir"], "");
  EXPECT_EQ(log_lines().back(), "✖ flutter pub get 失败，请检查依赖");
  // One target was requested, so its pending event is the only task event.
  EXPECT_EQ(tasks().size(), 1u);  // pending only
}

TEST_F(Build, CancelDuringSecondOfThreeTargets) {
  // The CRLF line ending must survive the switch and the restore unchanged.
  fs::path config = project / "lib/config.dart";
  std::string original = "const api = 'https://prod.example.com';\r\nconst ws = \"wss://ws.example.com\";";
  test::write_text(config, original);
  // KMB_FLUTTER_HANG set to appbundle makes the AAB step wait until it is cancelled, so the APK
  // finishes first.
  test::ScopedEnv hang("KMB_FLUTTER_HANG", "appbundle");
  Json changes = Json::array({{{"file", "lib/config.dart"},
                               {"line", 1},
                               {"old", "https://prod.example.com"},
                               {"new", "https://test.example.com"}}});
  ASSERT_EQ(
      start(request(
          {{"targets", {"apk", "aab", "macos"}}, {"endpointChanges", changes}, {"restoreEndpoints", true}})),
      Result<std::string>("null"));
  ASSERT_TRUE(wait_log("stand-in: waiting"));
  EXPECT_NE(test::read_text(config).find("'https://test.example.com'"), std::string::npos);
  // This pause makes the AAB's recorded duration at least 20 ms, which is checked below.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(b.call("cancel_build"), Result<std::string>("null"));
  Json done = wait_done();

  EXPECT_TRUE(done["cancelled"].get<bool>());
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(artifact_names(done), Lines{"myapp_1.4.2_9.apk"});
  EXPECT_NE(done["outputDir"], "");
  auto t = tasks();
  // Three pending events, APK running and success, AAB running and skipped, then macOS skipped.
  // macOS never started, so its duration is 0.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[4]["status"], "success");
  EXPECT_EQ(t[6]["target"], "aab");
  EXPECT_EQ(t[6]["status"], "skipped");
  EXPECT_EQ(t[6]["message"], "已取消");
  EXPECT_GE(t[6]["durationMs"].get<std::uint64_t>(), 20u);
  EXPECT_EQ(t[7].dump(), R"({"durationMs":0,"message":"已取消","status":"skipped","target":"macos"})");
  // The original text, CRLF included, is back after the cancel.
  EXPECT_EQ(test::read_text(config), original);  // byte for byte
  EXPECT_EQ(log_lines().back(), "已把接口地址恢复为打包前的值");
  EXPECT_FALSE(b.state->busy.load());
}

// Flutter leaves a helper that ignores SIGTERM and keeps the output pipes
// open: the cancel still ends the build within the graces, no process of
// the group is left and the switched file is as it was before the build.
TEST_F(Build, CancelEndsAGroupThatIgnoresSigterm) {
  fs::path config = project / "lib/config.dart";
  std::string original = "const api = 'https://prod.example.com';\n";
  test::write_text(config, original);
  test::ScopedEnv hold("KMB_FLUTTER_HOLD", "apk");
  // The array form of a change: file, line, old, new.
  Json changes =
      Json::array({{"lib/config.dart", 1, "https://prod.example.com", "https://test.example.com"}});
  ASSERT_EQ(
      start(request({{"targets", {"apk", "aab"}}, {"endpointChanges", changes}, {"restoreEndpoints", true}})),
      Result<std::string>("null"));
  // Waits for the helper to start and returns its process group, which is checked below.
  auto pgid = wait_helper();
  ASSERT_TRUE(pgid);
  ASSERT_NE(test::read_text(config), original);

  EXPECT_EQ(b.call("cancel_build"), Result<std::string>("null"));
  // The graces, and room for a loaded machine; without them the build waits
  // for the helper's 600 s.
  const auto bound = builder::kTermGrace + builder::kPipeGrace + 15s;
  // Waits for build:done, giving up after the bound.
  ASSERT_TRUE(b.app->wait_for(
      [](const auto& events) {
        for (const auto& e : events)
          if (e.name == "build:done") return true;
        return false;
      },
      bound));
  Json done = wait_done();
  EXPECT_TRUE(done["cancelled"].get<bool>());
  EXPECT_FALSE(b.state->busy.load());
  EXPECT_TRUE(test::group_gone(*pgid));
  EXPECT_EQ(test::read_text(config), original);
  EXPECT_EQ(log_lines().back(), "已把接口地址恢复为打包前的值");
  // The helper never reached its last line, so it was killed rather than left to finish.
  for (const auto& l : log_lines()) EXPECT_NE(l, "stand-in: helper done");
  Lines skipped;
  for (const auto& t : tasks())
    if (t["status"] == "skipped") skipped.push_back(t["target"]);
  // The APK was running when cancelled and is reported skipped, not failed; the AAB never started.
  EXPECT_EQ(skipped, (Lines{"apk", "aab"}));
}

TEST_F(Build, CancelDuringPubGet) {
  // The wait happens in pub get, before any target has run.
  test::ScopedEnv hang("KMB_FLUTTER_HANG", "pub");
  ASSERT_EQ(start(request({{"targets", {"apk", "aab"}}, {"pubGet", true}})), Result<std::string>("null"));
  ASSERT_TRUE(wait_log("stand-in: waiting"));
  EXPECT_EQ(b.call("cancel_build"), Result<std::string>("null"));
  Json done = wait_done();
  EXPECT_TRUE(done["cancelled"].get<bool>());
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(done["artifacts"].size(), 0u);
  // Tasks go straight from pending to skipped with no running event.
  Lines want = {"task apk pending ", "task aab pending ", "task apk skipped 已取消",
                "task aab skipped 已取消"};
  Lines got;
  for (const auto& l : stream())
    if (l.starts_with("task ")) got.push_back(l);
  EXPECT_EQ(got, want);
  // A cancel logs no error line.
  EXPECT_EQ(log_lines("error"), Lines{});
}

// a.dart is switched and then b.dart's old text is missing, so the switch fails as a whole. The
// restore runs before the error is logged, and no task events follow because the pipeline never
// starts.
TEST_F(Build, FailedSwitchSkipsThePipelineAndStillRestores) {
  test::write_text(project / "lib/a.dart", "const a = 'https://a.example.com';\n");
  test::write_text(project / "lib/b.dart", "const b = 'https://b.example.com';\n");
  Json changes = Json::array({
      {{"file", "lib/a.dart"}, {"old", "https://a.example.com"}, {"new", "https://a2.example.com"}},
      {{"file", "lib/b.dart"}, {"old", "https://gone.example.com"}, {"new", "https://b2.example.com"}},
  });
  Json done =
      build(request({{"targets", {"apk"}}, {"endpointChanges", changes}, {"restoreEndpoints", true}}));
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(done["outputDir"], "");
  EXPECT_EQ(done["artifacts"].size(), 0u);
  // Only what the switch wrote is put back: lib/b.dart was never switched.
  Lines want = {
      "step ▶ 切换接口地址",
      "info 已把接口地址恢复为打包前的值",
      "error ✖ lib/b.dart 里找不到 https://gone.example.com（文件可能已被修改，请重新扫描）",
      "done",
  };
  EXPECT_EQ(stream(), want);
  EXPECT_EQ(test::read_text(project / "lib/a.dart"), "const a = 'https://a.example.com';\n");  // put back
}

// Without restoreEndpoints the switch lines come before the pending events, and the file keeps the
// new address after the build.
TEST_F(Build, SwitchForTheBuildOnly) {
  test::write_text(project / "lib/a.dart", "const a = 'https://a.example.com';\n");
  Json changes = Json::array({{"lib/a.dart", 1, "https://a.example.com", "https://a2.example.com"}});
  Json done = build(request({{"targets", {"aab"}}, {"endpointChanges", changes}}));
  EXPECT_TRUE(done["success"].get<bool>());
  Lines s = stream();
  EXPECT_EQ(s[0], "step ▶ 切换接口地址");
  EXPECT_EQ(s[1], "info lib/a.dart:1  https://a.example.com → https://a2.example.com");
  EXPECT_EQ(s[2], "task aab pending ");
  EXPECT_EQ(test::read_text(project / "lib/a.dart"),
            "const a = 'https://a2.example.com';\n");  // not restored

  // Restore asked for without changes: neither a switch nor a restore line.
  build(request({{"targets", {"aab"}}, {"restoreEndpoints", true}}));
  for (const auto& l : log_lines()) {
    EXPECT_EQ(l.find("接口地址"), std::string::npos) << l;
  }
}

// The empty-target check runs before the busy check, so it wins even while busy. Neither check
// changes busy or cancelled, and neither emits an event.
TEST_F(Build, RequestFaults) {
  // Empty targets come first, even while another job runs, and touch nothing.
  b.state->busy.store(true);
  b.state->cancelled.store(true);
  EXPECT_EQ(start(request({{"targets", Json::array()}})),
            Result<std::string>(std::unexpected("请至少选择一个打包平台")));
  EXPECT_EQ(start(request({{"targets", {"apk"}}})),
            Result<std::string>(std::unexpected("已有打包或安装任务正在进行")));
  EXPECT_TRUE(b.state->busy.load());
  EXPECT_TRUE(b.state->cancelled.load());
  // Frees the slot by hand, since no job is running to do it.
  b.state->busy.store(false);
  EXPECT_TRUE(b.app->events().empty());

  // A second start while a build runs.
  {
    // A real running build, so the busy answer comes from a job in progress rather than from a
    // flag set by hand.
    test::ScopedEnv hang("KMB_FLUTTER_HANG", "apk");
    ASSERT_EQ(start(request({{"targets", {"apk"}}})), Result<std::string>("null"));
    ASSERT_TRUE(wait_log("stand-in: waiting"));
    EXPECT_EQ(start(request({{"targets", {"aab"}}})),
              Result<std::string>(std::unexpected("已有打包或安装任务正在进行")));
    EXPECT_FALSE(b.state->cancelled.load());  // the running build is untouched
    b.call("cancel_build");
    wait_done();
  }
  EXPECT_FALSE(b.state->busy.load());
}

// The build name, the build number and the pubspec name stand in the names
// of the output folder and of every artifact: one that would lead out of
// the output folder is refused before the build starts.
TEST_F(Build, NamesThatWouldLeadOutOfTheOutputFolder) {
  const std::string rule = " 不能用作文件名：不能含有 “/” 或 NUL 字符，也不能是 “.” 或 “..”";
  struct Case {
    std::string pubspec;
    Json fields;
    std::string message;
  } cases[] = {
      {"", {{"buildName", "1.0/../../../../x"}}, "版本号 “1.0/../../../../x”" + rule},
      {"", {{"buildName", " .. "}}, "版本号 “..”" + rule},
      {"", {{"buildNumber", "9/"}}, "构建号 “9/”" + rule},
      {"", {{"buildNumber", "."}}, "构建号 “.”" + rule},
      {"name: ../../../x\nversion: 1.0.0+1\n", {}, "pubspec.yaml 的 name “../../../x”" + rule},
      {"name: ..\n", {}, "pubspec.yaml 的 name “..”" + rule},
      {std::string("name: my\0app\n", 13), {}, "pubspec.yaml 的 name “my\\0app”" + rule},
      {"version: 1.0/..+1\n", {}, "版本号 “1.0/..”" + rule},
      {"",
       {{"buildName", std::string("1.0\0", 4)}},
       "invalid args `request` for command `start_build`: `buildName` 的文本中含有 NUL 字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Cases with no pubspec text use the fixture's project; the others get a fresh one.
    fs::path at = c.pubspec.empty() ? project : make_project(c.pubspec);
    Json fields = c.fields;
    fields["targets"] = {"apk"};
    // The output folder is under work, so the tree snapshot would show anything made in it or
    // beside it.
    fields["outputDir"] = (work / "out").string();
    auto before = test::tree(work.path());
    EXPECT_EQ(start(request(fields, at)), Result<std::string>(std::unexpected(c.message)));
    EXPECT_EQ(test::tree(work.path()), before);    // nothing made, in the output folder or beside it
    EXPECT_FALSE(fs::exists(home / "tools.log"));  // flutter never ran
    EXPECT_TRUE(b.app->events().empty());
    EXPECT_FALSE(b.state->busy.load());
  }
}

// Each fault still ends with a done event and frees the slot. The message is the last log line,
// and a task message is checked when a target had started.
TEST_F(Build, FaultsEndWithDone) {
  fs::path no_pubspec = make_project("");
  test::write_text(work / "plain-file", "x");
  // Mode 0644, so the file on the search path cannot be run and the start fails with permission
  // denied.
  fs::path no_exec = work / "bin/flutter";
  test::write_text(no_exec, "#!/bin/sh\n");
  ::chmod(no_exec.c_str(), 0644);

  struct Case {
    const char* name;
    Json request;
    std::string last_line;
    std::string task_message;  // of the last task event, if any
  } cases[] = {
      {"no pubspec", request({{"targets", {"apk"}}}, no_pubspec),
       "✖ 所选目录不是 Flutter 项目（未找到 pubspec.yaml）", ""},
      {"output folder under a file",
       request({{"targets", {"aab"}}, {"outputDir", (work / "plain-file/out").string()}}),
       "✖ 创建输出目录失败 {out}: Not a directory (os error 20)",
       "创建输出目录失败 {out}: Not a directory (os error 20)"},
  };
  // "{out}" stands for the build's output folder, named after its time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json done = build(c.request);
    EXPECT_FALSE(done["success"].get<bool>());
    EXPECT_FALSE(b.state->busy.load());
    // Fills in the output folder's actual name, which depends on the build's start time.
    auto with_out = [&](const std::string& text) {
      return util::replace_all(text, "{out}", done["outputDir"].get<std::string>());
    };
    EXPECT_EQ(log_lines().back(), with_out(c.last_line));
    if (!c.task_message.empty()) {
      EXPECT_EQ(tasks().back()["message"], with_out(c.task_message));
    } else {
      EXPECT_EQ(done["outputDir"], "");
    }
  }

  // A flutter that cannot be started ends the pipeline.
  test::ScopedEnv path("PATH", (work / "bin").string() + ":" + std::getenv("PATH"));
  util::refresh_env();
  Json done = build(request({{"targets", {"apk", "aab"}}}));
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(done["outputDir"], "");
  EXPECT_EQ(log_lines().back(), "✖ 启动命令失败: Permission denied (os error 13)");
  // The start failure ends the pipeline before a final status is sent, so the last task event
  // stays at running.
  EXPECT_EQ(tasks().back()["status"], "running");  // no final status for that target
  EXPECT_FALSE(b.state->busy.load());
}

// The request may be an object or an array. Unknown keys are ignored, while null or wrongly typed
// fields are refused with the reader's message. An accepted request with no targets then fails the
// empty-targets check.
TEST_F(Build, RequestReading) {
  struct Case {
    const char* request;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"(null)", "invalid type: null, expected struct BuildRequest"},
      {R"("apk")", "invalid type: string \"apk\", expected struct BuildRequest"},
      {R"({"targets": []})", ""},
      {R"({"targets": null})", "invalid type: null, expected a sequence"},
      {R"({"projectPath": null})", "invalid type: null, expected a string"},
      {R"({"clean": null})", "invalid type: null, expected a boolean"},
      {R"({"endpointChanges": null})", "invalid type: null, expected a sequence"},
      {R"({"restoreEndpoints": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"unknown": 1})", ""},
      {R"(["", [], false, false, false, false, "", "", "", "", "", "", false, false, false, "", [], false, 1])",
       "invalid length 19, expected struct BuildRequest with 18 elements"},
  };
  for (const auto& c : cases) {
    auto r = b.call("start_build", std::string(R"({"request":)") + c.request + "}");
    std::string want = *c.error ? util::fmt("invalid args `request` for command `start_build`: {}", c.error)
                                : "请至少选择一个打包平台";
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error(), want) << c.request;
  }
  EXPECT_EQ(
      b.call("start_build", "{}").error(),
      "invalid args `request` for command `start_build`: command start_build missing required key request");

  // The array form, with the values missing at the end taking their defaults.
  Json done = build(Json::array({project.string(), {"aab"}, false, false, false, false, "", " 5.0.0 "}));
  EXPECT_EQ(artifact_names(done), Lines{"myapp_5.0.0_9.aab"});
}

// An application handle that starts the next job from its "build:done"
// handler, as the page may.
class ChainingApp : public test::RecordingApp {
 public:
  std::shared_ptr<builder::BuildState> state;
  Json next;
  std::promise<Result<std::string>> answer;
  bool busy_at_done = true;

  Status emit(std::string_view event, std::string payload) override {
    if (event == "build:done" && !next.is_null()) {
      busy_at_done = state->busy.load();
      Json req = std::exchange(next, Json());
      // Passes shared ownership of this handle from self, which must be set right after
      // make_shared.
      app::dispatch_command({"start_build", platform::Arguments{Json{{"request", req}}, {}},
                             std::static_pointer_cast<RecordingApp>(self.lock()), state,
                             [this](Result<std::string> r) { answer.set_value(std::move(r)); }});
    }
    return RecordingApp::emit(event, std::move(payload));
  }
  std::weak_ptr<ChainingApp> self;
};

TEST_F(Build, DoneArrivesAfterTheSlotIsFree) {
  auto chain = std::make_shared<ChainingApp>();
  // Without self, self.lock() in emit would yield an empty pointer.
  chain->self = chain;
  chain->state = b.state;
  chain->next = request({{"targets", {"aab"}}});
  b.app = chain;
  auto answer = chain->answer.get_future();
  ASSERT_EQ(start(request({{"targets", {"apk"}}})), Result<std::string>("null"));
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get(), Result<std::string>("null"));
  // The chained start was accepted, and busy was already false when done was emitted, so the slot
  // is freed before the done event goes out.
  EXPECT_FALSE(chain->busy_at_done);
  // The second build's done must also arrive, and it must carry the AAB from the chained request.
  ASSERT_TRUE(b.app->wait_for([](const auto& ev) {
    return std::count_if(ev.begin(), ev.end(), [](const auto& e) { return e.name == "build:done"; }) == 2;
  }));
  EXPECT_EQ(artifact_names(b.app->events("build:done").back().json()), Lines{"myapp_1.4.2_9.aab"});
}

// An application handle whose delivery of "build:task" throws.
class ThrowingApp : public test::RecordingApp {
 public:
  // Throws on every task event, so the first pending event already fails.
  Status emit(std::string_view event, std::string payload) override {
    if (event == "build:task") throw std::runtime_error("delivery broke");
    return RecordingApp::emit(event, std::move(payload));
  }
};

// An exception from event delivery still triggers the restore. The restore line comes just before
// the internal error line, which quotes the exception text, and busy is cleared.
TEST_F(Build, AnExceptionInsideStillRestoresAndFreesTheSlot) {
  std::string original = "const a = 'https://a.example.com';\n";
  test::write_text(project / "lib/a.dart", original);
  b.app = std::make_shared<ThrowingApp>();
  Json changes = Json::array({{"lib/a.dart", 0, "https://a.example.com", "https://a2.example.com"}});
  Json done =
      build(request({{"targets", {"apk"}}, {"endpointChanges", changes}, {"restoreEndpoints", true}}));
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(done["outputDir"], "");
  EXPECT_FALSE(b.state->busy.load());
  Lines logs = log_lines();
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[logs.size() - 2], "已把接口地址恢复为打包前的值");
  EXPECT_EQ(logs.back(), "✖ 内部错误: delivery broke");
  EXPECT_EQ(test::read_text(project / "lib/a.dart"), original);
}

}  // namespace
