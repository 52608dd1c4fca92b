/*
 * Tests the helpers that find and deliver build artifacts. new_files lists files of an extension
 * written since a given time, and newest_dir_with_ext picks the newest folder with an extension.
 * copy_to copies an artifact over a destination, and apk_variant derives a variant from an APK
 * file stem. touch writes a file and sets its modification time, so each test decides which files
 * count as new.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "builder/output_files.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& p, fs::file_time_type t, std::string_view text = "x") {
  test::write_text(p, text);
  fs::last_write_time(p, t);
}

TEST(NewFiles, KeepsNewFilesOfTheExtensionSortedByPath) {
  test::TempDir d;
  auto now = fs::file_time_type::clock::now();
  auto since = now - 2s;
  // Kept: the four files with extension apk, in any case, written at or after since. Left out: the
  // sha1 file, the older copy, the folder, the file link and the files reached through the linked
  // folder.
  touch(d / "b/app-release.apk", now);
  touch(d / "a/app-x86_64-release.APK", since);  // at the since time counts; case ignored
  touch(d / "app-arm64-v8a-release.apk", now);
  touch(d / "app-armeabi-v7a-release.apk", now);
  touch(d / "app-release.apk.sha1", now);                       // other extension
  touch(d / "old/app-release.apk", since - 1s);                 // from an earlier build
  fs::create_directories(d / "dir.apk");                        // a folder is no file
  fs::create_symlink(d / "b/app-release.apk", d / "link.apk");  // links are not followed
  fs::create_directory_symlink(d / "b", d / "linked-dir");

  // Sorted by full path, so 'a/' comes first because '/' sorts before 'p', and 'b/' comes last.
  std::vector<fs::path> want = {d / "a/app-x86_64-release.APK", d / "app-arm64-v8a-release.apk",
                                d / "app-armeabi-v7a-release.apk", d / "b/app-release.apk"};
  EXPECT_EQ(builder::new_files(d.path(), "apk", since), want);
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(builder::new_files(d / "missing", "apk", since).empty());
}

TEST(NewestDirWithExt, PicksTheNewestAppFolder) {
  test::TempDir d;
  auto now = fs::file_time_type::clock::now();
  fs::create_directories(d / "Old.app");
  fs::create_directories(d / "New.app");
  // Newer.APP is skipped despite being newest, as are the .bundle folder and the plain File.app,
  // so New.app wins over Old.app by five seconds.
  fs::create_directories(d / "Newer.APP");  // extension compared with case
  fs::create_directories(d / "Newest.bundle");
  test::write_text(d / "File.app", "not a folder");
  fs::last_write_time(d / "Old.app", now - 10s);
  fs::last_write_time(d / "New.app", now - 5s);
  fs::last_write_time(d / "Newer.APP", now);
  fs::last_write_time(d / "Newest.bundle", now);
  fs::last_write_time(d / "File.app", now);
  EXPECT_EQ(builder::newest_dir_with_ext(d.path(), "app"), d / "New.app");

  fs::create_directories(d / "target/Linked");
  fs::last_write_time(d / "target/Linked", now + 5s);
  // The link itself is returned, and its time is read through the link, five seconds ahead of the
  // others.
  fs::create_directory_symlink(d / "target/Linked", d / "Linked.app");  // a link to a folder counts
  EXPECT_EQ(builder::newest_dir_with_ext(d.path(), "app"), d / "Linked.app");

  EXPECT_EQ(builder::newest_dir_with_ext(d / "missing", "app"), std::nullopt);
  // There is no answer when nothing matches or when the folder is missing.
  EXPECT_EQ(builder::newest_dir_with_ext(d / "target", "app"), std::nullopt);
}

TEST(CopyTo, CopiesContentAndModeOverAnExistingFile) {
  test::TempDir d;
  test::write_text(d / "src.apk", "new bytes");
  ::chmod((d / "src.apk").c_str(), 0751);
  test::write_text(d / "out/dest.apk", "old content that is longer");
  // The shorter new content fully replaces the longer old content, and the permission bits 0751
  // carry over.
  auto r = builder::copy_to(d / "src.apk", d / "out/dest.apk");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, d / "out/dest.apk");
  EXPECT_EQ(test::read_text(d / "out/dest.apk"), "new bytes");
  EXPECT_EQ(fs::status(d / "out/dest.apk").permissions() & fs::perms::mask, static_cast<fs::perms>(0751));
}

// A source that cannot be read is named; any other failure names the
// destination, under which nothing is left.
TEST(CopyTo, FailuresNameTheFileAtFaultAndLeaveNothing) {
  test::TempDir d;
  test::write_text(d / "build/app-release.apk", "apk");
  fs::create_directories(d / "out/folder.apk");
  // A project whose name makes an artifact name longer than the system allows.
  const std::string long_name = std::string(300, 'n') + "_1.0.0_1.apk";
  // Each case gives a source, a destination, the path the message should name relative to d, and
  // the system's reason. After every failure the output folder holds only the pre-made folder.apk.
  struct Case {
    fs::path source, dest;
    std::string named, reason;
  } cases[] = {
      {d / "build/gone.apk", d / "out/x.apk", "build/gone.apk", "No such file or directory (os error 2)"},
      {d / "build/app-release.apk", d / "out" / long_name, "out/" + long_name,
       "File name too long (os error 36)"},
      {d / "build/app-release.apk", d / "missing/x.apk", "missing/x.apk",
       "No such file or directory (os error 2)"},
      {d / "build/app-release.apk", d / "out/folder.apk", "out/folder.apk", "不是普通文件（文件夹）"},
  };
  for (const Case& c : cases) {
    auto r = builder::copy_to(c.source, c.dest);
    ASSERT_FALSE(r) << c.named;
    EXPECT_EQ(r.error(), "复制产物失败 " + (d / c.named).string() + ": " + c.reason);
    EXPECT_EQ(test::tree(d / "out"), (std::map<std::string, std::string>{{"folder.apk", "(folder)"}}))
        << c.named;
  }
}

TEST(ApkVariant, StripsAppPrefixAndReleaseSuffix) {
  struct Case {
    const char* stem;
    const char* variant;
  } cases[] = {
      {"app-release", ""},
      {"app-arm64-v8a-release", "arm64-v8a"},
      {"app-prod-release", "prod"},
      {"app-prod-x86_64-release", "prod-x86_64"},
      {"app-app-debug-release-release", "debug"},
      {"myrelease", "my"},
      {"custom", "custom"},
  };
  // A leading 'app-' and a trailing 'release', with its dash, are stripped again and again, so
  // 'app-app-debug-release-release' gives 'debug'. 'myrelease' gives 'my', and a stem with neither
  // part is kept whole.
  for (const auto& c : cases) EXPECT_EQ(builder::apk_variant(c.stem), c.variant) << c.stem;
}

}  // namespace
