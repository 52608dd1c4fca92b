// A build on a disk that fills up or is read-only (a small tmpfs of the
// test's own): the switch of the API addresses and their restore, and the
// artifact copies into the output folder.
#include <gtest/gtest.h>

#include "support/build_fixture.h"
#include "support/small_disk.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using util::json::Json;
using Lines = std::vector<std::string>;

using Fault = test::SmallDisk::Fault;
const std::string kFull = test::SmallDisk::text(Fault::full);
const std::string kReadOnly = test::SmallDisk::text(Fault::read_only);

const std::string kApi = "https://api.example.com", kApiTest = "https://api-test.example.com";
const std::string kConfig = "https://config.example.com", kConfigTest = "https://config-test.example.com";

class BuildOnSmallDisk : public test::BuildFixture {
 protected:
  void SetUp() override {
    SKIP_UNLESS_MOUNTED(disk);
    BuildFixture::SetUp();
  }

  test::SmallDisk disk;
  const fs::path app = disk / "app";
};

// A project on the disk whose first source file (in the apply's order) takes
// two pages and whose second takes one.
class SwitchOnSmallDisk : public BuildOnSmallDisk {
 protected:
  void SetUp() override {
    BuildOnSmallDisk::SetUp();
    if (IsSkipped()) return;
    test::write_text(app / "pubspec.yaml", "name: myapp\nversion: 1.4.2+9\n");
    test::write_text(app / "lib/api.dart", api_text(kApi));
    test::write_text(app / "lib/config.dart", "const config = '" + kConfig + "';\n");
    ASSERT_EQ(test::SmallDisk::pages(api_text(kApi).size()), 2u);
  }
  static std::string api_text(const std::string& address) {
    return "// " + std::string(5000, '-') + "\n\nconst api = '" + address + "';\n";
  }
  Json switched_build() {
    Json changes =
        Json::array({{"lib/api.dart", 3, kApi, kApiTest}, {"lib/config.dart", 1, kConfig, kConfigTest}});
    return build(request({{"targets", {"apk"}},
                          {"endpointChanges", changes},
                          {"restoreEndpoints", true},
                          {"outputDir", (work / "out").string()}},
                         app));
  }
  // The log lines about the addresses.
  Lines address_lines() {
    Lines out;
    for (const auto& line : log_lines())
      if (line.find("接口地址") != std::string::npos || line.find("lib/") != std::string::npos)
        out.push_back(line);
    return out;
  }
  bool no_temporary_files() {
    for (const auto& [name, bytes] : test::tree(app / "lib"))
      if (name.starts_with(".")) return false;
    return true;
  }
};

// The disk fills while flutter runs: lib/api.dart cannot be put back, but
// lib/config.dart, which fits, is, and the log names the first with the
// addresses to put back by hand.
TEST_F(SwitchOnSmallDisk, RestorePutsBackWhatFitsAndNamesWhatDoesNot) {
  test::ScopedEnv fill("KMB_FLUTTER_FILL", disk.filler().string());
  test::ScopedEnv spare("KMB_FLUTTER_SPARE", "1");
  Json done = switched_build();
  disk.unfill();
  EXPECT_TRUE(done["success"].get<bool>());  // the artifacts went elsewhere
  EXPECT_EQ(address_lines(), (Lines{"▶ 切换接口地址", "lib/api.dart:3  " + kApi + " → " + kApiTest,
                                    "lib/config.dart:1  " + kConfig + " → " + kConfigTest,
                                    "✖ 恢复接口地址失败：写入失败 " + (app / "lib/api.dart").string() + ": " +
                                        kFull + "；请手动改回：lib/api.dart:3  " + kApiTest + " → " + kApi}));
  EXPECT_EQ(test::read_text(app / "lib/config.dart"), "const config = '" + kConfig + "';\n");
  EXPECT_EQ(test::read_text(app / "lib/api.dart"), api_text(kApiTest));  // whole, as switched
  EXPECT_TRUE(no_temporary_files());

  // With room again, the line's change puts it back.
  auto put_back = b.call(
      "apply_endpoints",
      Json{{"path", app.string()}, {"changes", Json::array({{"lib/api.dart", 3, kApiTest, kApi}})}}.dump());
  ASSERT_TRUE(put_back) << put_back.error();
  EXPECT_EQ(test::read_text(app / "lib/api.dart"), api_text(kApi));
}

// A switch that writes nothing has nothing to put back: no restore line.
TEST_F(SwitchOnSmallDisk, ASwitchThatWroteNothingRestoresNothing) {
  for (Fault fault : {Fault::full, Fault::read_only}) {
    const std::string reason = test::SmallDisk::text(fault);
    SCOPED_TRACE(reason);
    disk.fault(fault);
    Json done = switched_build();
    disk.mend(fault);
    EXPECT_FALSE(done["success"].get<bool>());
    EXPECT_EQ(address_lines(),
              (Lines{"▶ 切换接口地址", "✖ 写入失败 " + (app / "lib/api.dart").string() + ": " + reason}));
    EXPECT_EQ(test::read_text(app / "lib/api.dart"), api_text(kApi));
    EXPECT_EQ(test::read_text(app / "lib/config.dart"), "const config = '" + kConfig + "';\n");
    EXPECT_TRUE(no_temporary_files());
  }
  // The next build switches and restores as usual.
  Json done = switched_build();
  EXPECT_TRUE(done["success"].get<bool>());
  EXPECT_EQ(address_lines().back(), "已把接口地址恢复为打包前的值");
}

// A switch that fails on its second file puts back the first only.
TEST_F(SwitchOnSmallDisk, APartSwitchIsPutBack) {
  // lib/api.dart in one page now, lib/config.dart in two.
  test::write_text(app / "lib/api.dart", "const api = '" + kApi + "';\n");
  test::write_text(app / "lib/config.dart",
                   "// " + std::string(5000, '-') + "\nconst config = '" + kConfig + "';\n");
  const std::string config_before = test::read_text(app / "lib/config.dart");
  disk.fill(1);
  Json changes =
      Json::array({{"lib/api.dart", 1, kApi, kApiTest}, {"lib/config.dart", 2, kConfig, kConfigTest}});
  Json done =
      build(request({{"targets", {"apk"}}, {"endpointChanges", changes}, {"restoreEndpoints", true}}, app));
  disk.unfill();
  EXPECT_FALSE(done["success"].get<bool>());
  EXPECT_EQ(address_lines(), (Lines{"▶ 切换接口地址", "已把接口地址恢复为打包前的值",
                                    "✖ 写入失败 " + (app / "lib/config.dart").string() + ": " + kFull}));
  EXPECT_EQ(test::read_text(app / "lib/api.dart"), "const api = '" + kApi + "';\n");
  EXPECT_EQ(test::read_text(app / "lib/config.dart"), config_before);
  EXPECT_TRUE(no_temporary_files());
}

// The output folder on a disk that runs full after the k-th APK, or is
// read-only: the artifacts copied before the fault are whole, the one that
// failed leaves nothing under its name, and the message names it.
TEST_F(BuildOnSmallDisk, ArtifactCopiesAreWholeOrAbsent) {
  const fs::path out = disk / "out";
  fs::create_directories(out);
  const Json req = request({{"targets", {"apk"}}, {"splitPerAbi", true}, {"outputDir", out.string()}});
  const Lines abis = {"arm64-v8a", "armeabi-v7a", "x86_64"};  // in the order of the source paths
  for (std::size_t k : {0, 1, 2}) {
    SCOPED_TRACE(util::fmt("room for {} copies", k));
    fs::remove_all(out);
    fs::create_directories(out);
    disk.fill(k);  // one page a stand-in APK
    Json done = build(req);
    disk.unfill();
    EXPECT_FALSE(done["success"].get<bool>());
    const fs::path dir = done["outputDir"].get<std::string>();
    const fs::path failed = dir / ("myapp_1.4.2_9_" + abis[k] + ".apk");
    EXPECT_EQ(tasks().back()["message"], "复制产物失败 " + failed.string() + ": " + kFull);
    std::map<std::string, std::string> want;
    for (std::size_t i = 0; i < k; ++i)
      want["myapp_1.4.2_9_" + abis[i] + ".apk"] =
          test::read_text(project / ("build/app/outputs/flutter-apk/app-" + abis[i] + "-release.apk"));
    EXPECT_EQ(test::tree(dir), want);
  }

  SCOPED_TRACE("read-only");
  fs::remove_all(out);
  disk.read_only(true);
  Json done = build(req);
  disk.read_only(false);
  EXPECT_FALSE(done["success"].get<bool>());
  const std::string message = tasks().back()["message"];
  EXPECT_TRUE(message.starts_with("创建输出目录失败 " + out.string() + "/myapp_1.4.2_9_")) << message;
  EXPECT_TRUE(message.ends_with(": " + kReadOnly)) << message;
  EXPECT_EQ(test::tree(disk.path()), (std::map<std::string, std::string>{}));

  // The next build delivers all three.
  done = build(req);
  EXPECT_TRUE(done["success"].get<bool>());
  EXPECT_EQ(done["artifacts"].size(), 3u);
}

// Archives and disk images on a full output disk: the packing tool fails,
// and neither the artifact's name nor a temporary one holds what it left;
// with room again they are delivered whole.
TEST_F(BuildOnSmallDisk, PackedArtifactsAreWholeOrAbsent) {
  const fs::path out = disk / "out";
  struct Case {
    const char* what;
    Json fields;
    std::string failure;
    std::string artifact;
  } cases[] = {
      {"macOS zip", {{"targets", {"macos"}}}, "压缩失败", "myapp_1.4.2_9_macos.zip"},
      {"macOS disk image", {{"targets", {"macos"}}, {"macDmg", true}}, "生成 DMG 失败", "myapp_1.4.2_9_macos.dmg"},
      {"unsigned iOS archive",
       {{"targets", {"ipa"}}, {"iosNoCodesign", true}},
       "压缩失败",
       "myapp_1.4.2_9_ios_unsigned.xcarchive.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json fields = c.fields;
    fields["outputDir"] = out.string();
    fs::remove_all(out);
    fs::create_directories(out);
    disk.fill(0);
    Json done = build(request(fields));
    disk.unfill();
    EXPECT_FALSE(done["success"].get<bool>());
    EXPECT_EQ(tasks().back()["message"], c.failure);
    EXPECT_EQ(test::tree(done["outputDir"].get<std::string>()), (std::map<std::string, std::string>{}));

    done = build(request(fields));
    ASSERT_TRUE(done["success"].get<bool>());
    const fs::path dir = done["outputDir"].get<std::string>();
    EXPECT_EQ(test::tree(dir).size(), 1u);
    EXPECT_FALSE(test::read_text(dir / c.artifact).empty());
  }
}

}  // namespace
