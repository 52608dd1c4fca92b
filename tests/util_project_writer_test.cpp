#include <gtest/gtest.h>

#include "support/harness.h"
#include "util/project_writer.h"

namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kOut = "链接指向项目文件夹之外";

// A project reached through a link of its own (as a user may open it), with
// links that stay inside and links that lead out.
class ProjectWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(t / "real/app/lib");
    fs::create_directories(t / "real/app/shared");
    fs::create_directories(t / "outside/lib");
    test::write_text(t / "outside/secret.txt", "outside\n");
    test::write_text(t / "real/app/shared/pubspec.yaml", "name: app\n");
    fs::create_symlink(t / "real/app", t / "app");
    fs::create_symlink("shared/pubspec.yaml", t / "real/app/pubspec.yaml");
    fs::create_symlink(t / "outside/secret.txt", t / "real/app/out.txt");
    fs::create_symlink(t / "outside/new.txt", t / "real/app/dangling.txt");
    fs::create_symlink(t / "outside/lib", t / "real/app/lib_out");
    fs::create_symlink("..", t / "real/app/parent");
    fs::create_symlink("shared", t / "real/app/lib/up");
    fs::create_symlink("../shared", t / "real/app/lib/back");
  }
  TempDir t;
  fs::path root = t / "app";
};

TEST_F(ProjectWriterTest, WhatLiesInsideOnceLinksAreFollowed) {
  const util::ProjectWriter files(root);
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {"pubspec.yaml", true},  // a link that stays inside
      {"lib/api.dart", true},
      {"lib/new/deeper/api.dart", true},  // folders yet to be made
      {"lib/back/pubspec.yaml", true},
      {"out.txt", false},
      {"dangling.txt", false},  // a link to a file that does not exist yet
      {"lib_out/api.dart", false},
      {"lib_out/../x", false},  // the link is followed before ".."
      {"parent/outside/secret.txt", false},
      {"../outside/secret.txt", false},
      {"lib/up/x", true},  // relative to its own folder: lib/shared, still inside
  };
  for (const Case& c : cases) {
    auto s = files.check(root / c.path);
    if (c.inside) {
      EXPECT_TRUE(s) << c.path << ": " << s.error();
    } else {
      ASSERT_FALSE(s) << c.path;
      EXPECT_EQ(s.error(), kOut) << c.path;
      auto w = files.write(root / c.path, "new\n");
      ASSERT_FALSE(w) << c.path;
      EXPECT_EQ(w.error(), "写入失败 " + (root / c.path).string() + ": " + kOut);
      EXPECT_EQ(files.replace(root / c.path, "new\n").error(), kOut) << c.path;
    }
  }
  EXPECT_EQ(files.create_dirs(root / "lib_out/sub").error(), kOut);
  EXPECT_TRUE(files.create_dirs(root));
  EXPECT_EQ(test::tree(t / "outside"),
            (std::map<std::string, std::string>{{"lib", "(folder)"}, {"secret.txt", "outside\n"}}));
}

TEST_F(ProjectWriterTest, WritesThroughLinksThatStayInside) {
  const util::ProjectWriter files(root);
  ASSERT_TRUE(files.write(root / "pubspec.yaml", "name: renamed\n"));
  EXPECT_TRUE(fs::is_symlink(root / "pubspec.yaml"));
  EXPECT_EQ(test::read_text(t / "real/app/shared/pubspec.yaml"), "name: renamed\n");
  ASSERT_TRUE(files.write(root / "lib/new/api.dart", "x\n", util::Access::owner_only));
  EXPECT_EQ(fs::status(root / "lib/new/api.dart").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(files.create_dirs(root / "lib/up/made"));
  EXPECT_TRUE(fs::is_directory(t / "real/app/lib/shared/made"));
}

TEST_F(ProjectWriterTest, DeletesOnlyEntriesOfItsOwnFolders) {
  const util::ProjectWriter files(root);
  test::write_text(t / "outside/lib/icon.png", "x");
  files.remove(root / "lib_out/icon.png");  // a folder that leads out
  EXPECT_TRUE(fs::exists(t / "outside/lib/icon.png"));
  files.remove(root / "out.txt");  // the link itself, not what it leads to
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "real/app/out.txt")));
  EXPECT_EQ(test::read_text(t / "outside/secret.txt"), "outside\n");
  files.remove(root / "missing.txt");  // nothing there, no failure
}

}  // namespace
