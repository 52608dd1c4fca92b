/*
 * Checks project::load and the parsers behind it against checked-in fixture folders and small
 * temporary projects. Most tests build a Project, write only the files a case needs, call load,
 * and compare fields or the JSON that project::record gives. Others call a parser directly with a
 * string or path: decode_cpp_wide, rc_value, ios_main_bundle_id, read_key_properties,
 * resolve_store_file, key_properties_file and gradle_file. Error paths compare the exact message
 * text, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <map>

#include "project/read.h"
#include "support/harness.h"
#include "util/files.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Expected error for a folder without a readable pubspec.yaml. NotAProject checks that both load
// and pubspec_meta return it, and that a pubspec which exists but cannot be decoded gives a
// different, file-naming message.
const std::string kNotProject = "所选目录不是 Flutter 项目（未找到 pubspec.yaml）";

// A project in a temporary folder, built from a few files.
struct Project {
  // The folder that every file of this project is written under; the tests pass its path to load
  // and the parsers.
  TempDir dir;
  // The default map gives the smallest folder load accepts: a pubspec with only a name. Passing a
  // map replaces that default rather than adding to it, so a case must include pubspec.yaml
  // itself.
  explicit Project(const std::map<std::string, std::string>& files = {{"pubspec.yaml", "name: demo\n"}}) {
    for (const auto& [rel, text] : files) test::write_text(dir / rel, text);
  }
  // Writes or overwrites one file by its path relative to the project; tests call it between loads
  // to change what the next load sees.
  void put(const std::string& rel, const std::string& text) { test::write_text(dir / rel, text); }
  // A failed load records a test failure with its error text, then returns a default ProjectInfo,
  // so the caller's checks fail on fields instead of dereferencing an empty result.
  project::ProjectInfo load() const {
    auto r = project::load(dir.path().string());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : project::ProjectInfo{};
  }
};

// Path string of a checked-in fixture folder. The exact string is also spliced into expected JSON,
// because record puts the folder string given to load into "path".
std::string fixture(const char* name) { return (test::fixtures() / name).string(); }

// The whole record is compared as one string, which pins key order, the escaping of quotes and
// backslashes, non-ASCII text, and null for a missing icon.
TEST(ProjectLoad, KotlinProjectAsThePageReadsIt) {
  auto r = project::load(fixture("kotlin_app"));
  ASSERT_TRUE(r) << r.error();
  // The iOS and macOS bundle ids are camel case while the Android id keeps its underscore: each
  // comes from its own platform file, not from the pub name.
  std::string expected =
      R"({"path":")" + fixture("kotlin_app") +
      R"(","pubName":"kotlin_app","description":"A new Flutter project.","versionName":"1.0.0",)"
      R"("buildNumber":"1","appName":"kotlin_app","platforms":["android","ios","macos","windows","linux","web"],)"
      R"("android":{"applicationId":"com.example.kotlin_app","namespace":"com.example.kotlin_app",)"
      R"("label":"kotlin_app","gradleFile":"android/app/build.gradle.kts","kotlinDsl":true,)"
      R"("signing":{"keyProperties":false,"gradlePatched":false,"storeFile":"","storeFileExists":false,"keyAlias":""}},)"
      R"("ios":{"bundleId":"com.example.kotlinApp","displayName":"Kotlin App","teamId":""},)"
      R"("macos":{"bundleId":"com.example.kotlinApp","productName":"kotlin_app",)"
      R"("copyright":"Copyright © 2025 com.example. All rights reserved."},)"
      R"("windows":{"binaryName":"kotlin_app","windowTitle":"星河 \"Pro\" \\ Edition","productName":"kotlin_app",)"
      R"("companyName":"com.example","copyright":"Copyright (C) 2025 \"Example\" Inc. All rights reserved."},)"
      R"("icon":null})";
  // dump must write the window title's quotes and backslash as \" and \\, which is how the
  // expected text holds them.
  EXPECT_EQ(util::json::dump(project::record(*r)), expected);
}

// The Groovy fixture's manifest label names a string resource, so the label is resolved through
// strings.xml.
TEST(ProjectLoad, GroovyProjectWithStringResourceLabel) {
  auto r = project::load(fixture("groovy_app"));
  ASSERT_TRUE(r) << r.error();
  const auto& p = *r;
  EXPECT_EQ(p.description, R"(The "Groovy" shop)");
  EXPECT_EQ(p.version_name, "1.2.3");
  EXPECT_EQ(p.build_number, "45");
  EXPECT_EQ(p.platforms, (std::vector<std::string>{"android", "ios", "macos"}));
  ASSERT_TRUE(p.android);
  EXPECT_EQ(p.android->application_id, "com.example.groovy_app");
  EXPECT_EQ(p.android->namespace_, "com.example.groovy_app");
  EXPECT_EQ(p.android->label, "Groovy & Co");
  EXPECT_EQ(p.android->gradle_file, "android/app/build.gradle");
  EXPECT_FALSE(p.android->kotlin_dsl);
  // app_name is the first platform name that is not empty; here that is the Android label, since
  // the iOS display name below is empty.
  EXPECT_EQ(p.app_name, "Groovy & Co");
  ASSERT_TRUE(p.ios);
  EXPECT_EQ(p.ios->bundle_id, "com.example.groovyApp");
  // An empty display name still leaves an ios record; IosBundleIdAndTeam shows that the project
  // file alone makes one exist.
  EXPECT_EQ(p.ios->display_name, "");
  EXPECT_EQ(p.ios->team_id, "ABCDE12345");
  ASSERT_TRUE(p.macos);
  EXPECT_EQ(p.macos->copyright, "");
  // No windows record: this fixture's platforms list has no windows entry.
  EXPECT_FALSE(p.windows);
}

// A pubspec alone gives an empty platforms array and null for every platform record and for the
// icon.
TEST(ProjectLoad, ProjectWithoutPlatformFolders) {
  auto r = project::load(fixture("bare_app"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(util::json::dump(project::record(*r)),
            R"({"path":")" + fixture("bare_app") +
                R"(","pubName":"bare_app","description":"A package without platform folders.",)"
                R"("versionName":"1.0.0","buildNumber":"1","appName":"bare_app","platforms":[],)"
                R"("android":null,"ios":null,"macos":null,"windows":null,"icon":null})");
}

// Only directories count, so the regular file named web is skipped. ios is listed before linux
// although linux was created first: the list follows a fixed order, not the order on disk.
TEST(ProjectLoad, PlatformsAreFolders) {
  Project p;
  p.put("web", "a file, not a folder");
  fs::create_directories(p.dir / "linux");
  fs::create_directories(p.dir / "ios");
  EXPECT_EQ(p.load().platforms, (std::vector<std::string>{"ios", "linux"}));
}

// Four non-projects: a missing path, a plain file, a folder whose pubspec.yaml is a directory, and
// a folder with no pubspec.yaml. All give kNotProject from both load and pubspec_meta.
TEST(ProjectLoad, NotAProject) {
  TempDir t;
  test::write_text(t / "plain.txt", "x");
  fs::create_directories(t / "dir_pubspec" / "pubspec.yaml");
  // This pubspec exists but is not UTF-8, so it counts as a read failure, not as missing; the
  // check below expects a message naming the file.
  test::write_text(t / "bad_utf8" / "pubspec.yaml", "name: \xff\xfe\n");
  for (const fs::path& p : {t / "missing", t / "plain.txt", t / "dir_pubspec", t.path()}) {
    auto r = project::load(p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), kNotProject);
    EXPECT_EQ(project::pubspec_meta(p).error(), kNotProject);
  }
  auto r = project::load((t / "bad_utf8").string());
  ASSERT_FALSE(r);
  // The message is a fixed prefix, the full pubspec path, then the decoder's own reason, so that
  // reason text must reach the caller unchanged.
  EXPECT_EQ(r.error(), "读取失败 " + (t / "bad_utf8" / "pubspec.yaml").string() +
                           ": stream did not contain valid UTF-8");

  // A path that the system cannot even look at is no "not a project": the
  // message names the file and the system's reason.
  const fs::path long_path = t / std::string(5000, 'a');
  // Each case pairs a folder with the system's reason text. A single 5000-byte path component
  // exceeds the per-name limit and gives error 36 (ENAMETOOLONG on Linux).
  struct Case {
    fs::path folder;
    std::string reason;
  } cases[] = {
      {long_path, "File name too long (os error 36)"},
      {t / "loop", "Too many levels of symbolic links (os error 40)"},
  };
  // A link named loop points to itself, so resolving loop/pubspec.yaml fails with ELOOP (error 40
  // on Linux) instead of not-found.
  fs::create_symlink("loop", t / "loop");
  for (const auto& c : cases) {
    auto failed = project::load(c.folder.string());
    ASSERT_FALSE(failed);
    // The message names pubspec.yaml inside the folder, so the failing lookup is the one on that
    // file, not on the folder.
    EXPECT_EQ(failed.error(), "读取失败 " + (c.folder / "pubspec.yaml").string() + ": " + c.reason);
  }
}

TEST(ProjectLoad, PubspecValues) {
  // The version splits at its first '+', so 1.0.0+1+2 gives build 1+2. A missing version gives
  // 1.0.0 and build 1. An indented name line is not the top-level key, so the name is empty. A
  // trailing # comment and a CR before LF are dropped.
  struct Case {
    std::string pubspec, name, version, build, description;
  } cases[] = {
      {"name: a\nversion: 2.3.4\n", "a", "2.3.4", "1", ""},
      {"name: a\nversion: 1.2.3+45 # comment\n", "a", "1.2.3", "45", ""},
      {"name: a\nversion:1.0.0+1+2\n", "a", "1.0.0", "1+2", ""},
      {"name: a\n", "a", "1.0.0", "1", ""},
      {"version: 3.0.0+9\n", "", "3.0.0", "9", ""},
      {"  name: indented\n", "", "1.0.0", "1", ""},
      {"name: a\ndescription: 'Say \"hi\" now'\n", "a", "1.0.0", "1", "Say \"hi\" now"},
      {"name: a\ndescription: 'Say \"hi\"'\n", "a", "1.0.0", "1", "Say \"hi"},
      {"name: a\ndescription: \"'\"mixed\"'\" \n", "a", "1.0.0", "1", "mixed"},
      {"name: a\ndescription:\n\n  Next line text\n", "a", "1.0.0", "1", "Next line text"},
      {"name: a\r\nversion: 1.0.1+3\r\ndescription: dos\r\n", "a", "1.0.1", "3", "dos"},
  };
  // Quote characters of either kind are trimmed from both ends of a description rather than
  // matched in pairs: 'Say "hi"' loses its last double quote too and gives Say "hi. An empty
  // description line takes the indented text on a later line.
  for (const auto& c : cases) {
    Project p({{"pubspec.yaml", c.pubspec}});
    // Name, version and build come from pubspec_meta; the description is read through a full load.
    auto meta = project::pubspec_meta(p.dir.path());
    ASSERT_TRUE(meta) << c.pubspec;
    EXPECT_EQ(meta->name, c.name) << c.pubspec;
    EXPECT_EQ(meta->version_name, c.version) << c.pubspec;
    EXPECT_EQ(meta->build_number, c.build) << c.pubspec;
    EXPECT_EQ(p.load().description, c.description) << c.pubspec;
  }
}

TEST(ProjectLoad, AndroidLabel) {
  const std::string manifest_at = "android/app/src/main/AndroidManifest.xml";
  const std::string strings_at = "android/app/src/main/res/values/strings.xml";
  // Builds a manifest whose application tag spans several lines, with the label as the last
  // attribute, so the label search must cross line breaks inside the tag.
  auto manifest = [](const std::string& label) {
    return "<manifest>\n    <application\n        android:name=\"x\"\n        android:label=\"" + label +
           "\">\n    </application>\n</manifest>\n";
  };
  struct Case {
    std::string manifest, strings, label;
  } cases[] = {
      {manifest("Plain &amp; Simple"), "", "Plain & Simple"},
      {manifest("@string/app_name"), "<string name=\"app_name\">My &amp; App</string>", "My & App"},
      {manifest("@string/app_name"), "<string name=\"app_name\" translatable=\"false\"> Spaced </string>",
       "Spaced"},
      {manifest("@string/app_name"), "<string name=\"other\">Other</string>", ""},
      {manifest("@string/app_name"), "<string name=\"app_name\">Two\nlines</string>", ""},
      {manifest("@string/a.b"), "<string name=\"aXb\">Wrong</string><string name=\"a.b\">Dotted</string>",
       "Dotted"},
      {manifest("@string/"), "<string name=\"\">Empty name</string>", "Empty name"},
      {manifest("@strings"), "", "@strings"},
      {"<manifest><application android:name=\"x\"/></manifest>", "", ""},
      {manifest("@string/app_name"), "<string name=\"app_name\">\xff</string>", ""},
      // Read as the asset packager reads them: escapes, quotes, white space.
      {manifest("@string/app_name"), R"(<string name="app_name">Bob\'s App</string>)", "Bob's App"},
      {manifest("@string/app_name"), R"(<string name="app_name">"Two  blanks"   \@home</string>)",
       "Two  blanks @home"},
      {manifest(R"(Bob's \u0041pp \&quot;1&quot;)"), "", "Bob's App \"1\""},
      {manifest(R"(\@string/app_name)"), "", "@string/app_name"},
  };
  // Each case writes a build.gradle so that info.android exists; strings.xml is written only for
  // cases that have resources.
  for (const auto& c : cases) {
    Project p;
    p.put("android/app/build.gradle", "android {}\n");
    p.put(manifest_at, c.manifest);
    if (!c.strings.empty()) p.put(strings_at, "<resources>\n" + c.strings + "\n</resources>\n");
    auto info = p.load();
    ASSERT_TRUE(info.android);
    EXPECT_EQ(info.android->label, c.label) << c.manifest << c.strings;
  }
}

// The Android label names a missing resource and the iOS display name is empty, so both are
// skipped. The macOS product name then wins over the Windows window title.
TEST(ProjectLoad, AppNameTakesFirstNonEmptyPlatformName) {
  Project p;
  p.put("android/app/build.gradle.kts", "");
  p.put("android/app/src/main/AndroidManifest.xml", R"(<application android:label="@string/app_name">)");
  p.put("ios/Runner.xcodeproj/project.pbxproj", "");
  p.put("ios/Runner/Info.plist", "<key>CFBundleDisplayName</key>\n<string></string>");
  p.put("macos/Runner/Configs/AppInfo.xcconfig", "PRODUCT_NAME = Mac Name\n");
  p.put("windows/CMakeLists.txt", "");
  p.put("windows/runner/main.cpp", R"(window.Create(L"Win Name", origin, size))");
  EXPECT_EQ(p.load().app_name, "Mac Name");
  // A null record is skipped even when its file would name the app.
  fs::remove(p.dir / "macos/Runner/Configs/AppInfo.xcconfig");
  EXPECT_EQ(p.load().app_name, "Win Name");
}

TEST(ProjectLoad, IosBundleIdAndTeam) {
  struct Case {
    // The bundle id is the first PRODUCT_BUNDLE_IDENTIFIER that is not a test target such as
    // .RunnerTests or .UITests, with quotes removed and inner text kept as written. It is empty if
    // every one is a test target. The team is the first value of ten upper-case letters or digits,
    // quoted or not, so XYZ9876543 wins and empty or lower-case values give nothing.
    std::string pbxproj, bundle, team;
  } cases[] = {
      {"PRODUCT_BUNDLE_IDENTIFIER = com.a.app.RunnerTests;\nPRODUCT_BUNDLE_IDENTIFIER = com.a.app;\n",
       "com.a.app", ""},
      {"PRODUCT_BUNDLE_IDENTIFIER = \"com.a.app\";\nDEVELOPMENT_TEAM = \"ABCDE12345\";\n", "com.a.app",
       "ABCDE12345"},
      {"DEVELOPMENT_TEAM = XYZ9876543;\nDEVELOPMENT_TEAM = \"ABCDE12345\";\n", "", "XYZ9876543"},
      {"PRODUCT_BUNDLE_IDENTIFIER = x.RunnerTests;\nPRODUCT_BUNDLE_IDENTIFIER = x.UITests;\n", "", ""},
      {"DEVELOPMENT_TEAM = \"\";\nDEVELOPMENT_TEAM = lower12345;\n", "", ""},
      {"PRODUCT_BUNDLE_IDENTIFIER = \"$(ID) x\";\n", "$(ID) x", ""},
  };
  for (const auto& c : cases) {
    // ios_main_bundle_id runs on the raw text and must agree with the id that load puts in the
    // record.
    EXPECT_EQ(project::ios_main_bundle_id(c.pbxproj), c.bundle) << c.pbxproj;
    // Only the pbxproj is written; that file alone makes the ios record exist.
    Project p;
    p.put("ios/Runner.xcodeproj/project.pbxproj", c.pbxproj);
    auto info = p.load();
    ASSERT_TRUE(info.ios);
    EXPECT_EQ(info.ios->bundle_id, c.bundle) << c.pbxproj;
    EXPECT_EQ(info.ios->team_id, c.team) << c.pbxproj;
  }
}

TEST(ProjectLoad, PlatformRecordNullWhenItsFileIsUnreadable) {
  Project p;
  // One byte that is not UTF-8 makes the whole pbxproj unreadable, so the ios record is null even
  // though a valid id comes before that byte.
  p.put("ios/Runner.xcodeproj/project.pbxproj", "PRODUCT_BUNDLE_IDENTIFIER = a.b;\xff\n");
  p.put("macos/Runner/Configs/AppInfo.xcconfig", "PRODUCT_NAME = \xc3\n");
  fs::create_directories(p.dir / "windows/CMakeLists.txt");  // a folder, not a file
  p.put("android/app/build.gradle", "applicationId \"a.b\"\n\xff");
  auto info = p.load();
  EXPECT_FALSE(info.ios);
  EXPECT_FALSE(info.macos);
  EXPECT_FALSE(info.windows);
  // The Gradle file only has to exist; its text, not UTF-8, counts as empty.
  ASSERT_TRUE(info.android);
  EXPECT_EQ(info.android->application_id, "");
  // Unreadable platform files still leave their folders in platforms: the list comes from folders,
  // the records from files.
  EXPECT_EQ(info.platforms, (std::vector<std::string>{"android", "ios", "macos", "windows"}));
}

TEST(ProjectLoad, MacSettingsAreTheRestOfTheLine) {
  Project p;
  // A value is the rest of its line after '=' with blanks trimmed, so // note stays part of it and
  // the CR goes. An indented key is not matched, which leaves bundle_id empty.
  p.put("macos/Runner/Configs/AppInfo.xcconfig",
        "PRODUCT_NAME=Tight // note\r\n  PRODUCT_BUNDLE_IDENTIFIER = indented\nPRODUCT_COPYRIGHT = (c) $ & "
        "\\1\n");
  auto info = p.load();
  ASSERT_TRUE(info.macos);
  EXPECT_EQ(info.macos->product_name, "Tight // note");
  EXPECT_EQ(info.macos->bundle_id, "");
  // Reading interprets no replacement syntax: $, & and \1 come through exactly as written.
  EXPECT_EQ(info.macos->copyright, "(c) $ & \\1");
}

TEST(ProjectLoad, WindowsValues) {
  Project p;
  p.put("windows/CMakeLists.txt", "set(BINARY_NAME \"my_app\")\n");
  // main.cpp holds a decoy project(L"data") and two window.Create calls. Only the first Create's
  // wide literal becomes the title, decoded and trimmed of its outer blanks.
  p.put("windows/runner/main.cpp",
        "project(L\"data\");\nif (!window.Create(L\" \\u4f60\\u597d \\\"Hi\\\" \", origin, size)) {}\n"
        "window.Create(L\"second\", origin, size);\n");
  // Runner.rc doubles quotes inside values. The first VALUE for a key wins (The "Best" Co, not
  // Later), and the text is trimmed, so "  Spaced  " reads as Spaced.
  p.put("windows/runner/Runner.rc",
        "VALUE \"CompanyName\", \"The \"\"Best\"\" Co\" \"\\0\"\nVALUE \"CompanyName\", \"Later\" \"\\0\"\n"
        "VALUE \"ProductName\", \"  Spaced  \" \"\\0\"\n");
  auto info = p.load();
  ASSERT_TRUE(info.windows);
  EXPECT_EQ(info.windows->binary_name, "my_app");
  EXPECT_EQ(info.windows->window_title, "你好 \"Hi\"");
  EXPECT_EQ(info.windows->company_name, "The \"Best\" Co");
  EXPECT_EQ(info.windows->product_name, "Spaced");
  EXPECT_EQ(info.windows->copyright, "");
  // app_name takes the window title, not the binary or product name, and not the pubspec's name.
  EXPECT_EQ(info.app_name, "你好 \"Hi\"");
}

TEST(ProjectLoad, DecodesWideStringLiterals) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(\u4f60\u597d \"word\")", "你好 \"word\""},
      {R"(a\\b)", "a\\b"},
      {R"(\n\t\x)", "ntx"},
      {R"(\u4F60)", "你"},
      {R"(\u+4f6)", "\u04F6"},
      {R"(\uzzzzok)", "ok"},
      {R"(\u12)", "\x12"},
      {R"(\u)", ""},
      {R"(\u+)", ""},
      // Beyond U+FFFF: \U and eight digits, or the two halves as \u escapes.
      {R"(\ud83d\ude00!)", "😀!"},
      {R"(\U0001F600\U0001f680)", "😀🚀"},
      {R"(\ud83d!\ude00\ude00\ud83d)", "!"},  // halves alone give nothing
      {R"(\U00110000\U0000d83d\U1f60z12345)", "45"},
      {R"(\U00000041\U+0000042)", "AB"},
      {R"(\u00e9\u0041)", "éA"},
      {R"(end\)", "end"},
      {"\\u\xe4\xbd\xa0"
       "abcd",
       "d"},  // four characters, not four bytes
  };
  for (const auto& c : cases) EXPECT_EQ(project::decode_cpp_wide(c.in), c.out) << c.in;
}

TEST(ProjectLoad, ResourceValues) {
  std::string rc =
      "VALUE \"CompanyName\", \"\"\"Quoted\"\"\" \"\\0\"\n"
      "VALUE \"ProductName\", \"\" \"\\0\"\n"
      "VALUE \"FileDescription\", \"One\" \"\\0\"\nVALUE \"FileDescription\", \"Two\" \"\\0\"\n"
      "VALUE \"LegalCopyright\",\"no blank\"\n";
  // Doubled quotes unescape to a value that holds real quotes. An empty value stays empty and the
  // first FileDescription wins. The LegalCopyright line, which lacks the blank after the comma and
  // the trailing "\0", is not matched, and a missing key gives an empty string.
  EXPECT_EQ(project::rc_value(rc, "CompanyName"), "\"Quoted\"");
  EXPECT_EQ(project::rc_value(rc, "ProductName"), "");
  EXPECT_EQ(project::rc_value(rc, "FileDescription"), "One");
  EXPECT_EQ(project::rc_value(rc, "LegalCopyright"), "");
  EXPECT_EQ(project::rc_value(rc, "InternalName"), "");
}

TEST(ProjectLoad, KeyProperties) {
  Project p;
  // With no key.properties file the result is nullopt.
  EXPECT_EQ(project::read_key_properties(p.dir.path()), std::nullopt);
  p.put("android/key.properties",
        "# comment\r\nstorePassword = s3cret \r\n\r\nnot a pair\n keyAlias=upload\nkeyAlias = release\n"
        "storeFile=C:\\\\keys\\\\upload.jks\nempty=\n=novalue\nurl=a=b\n");
  // Lines starting with # and blank lines are skipped. A key ends at its first '=' or blank, so
  // "not a pair" gives key not and value "a pair". Leading blanks and CR are dropped, but trailing
  // blanks in a value are kept. A later duplicate replaces an earlier one (release over upload),
  // only the first '=' separates (url keeps a=b), and a line starting with '=' has an empty key.
  auto props = project::read_key_properties(p.dir.path());
  ASSERT_TRUE(props && *props);
  // As Gradle reads it: a value keeps its trailing blanks, and a blank ends a key too.
  std::map<std::string, std::string> expected = {{"storePassword", "s3cret "},
                                                 {"not", "a pair"},
                                                 {"keyAlias", "release"},
                                                 {"storeFile", "C:\\keys\\upload.jks"},
                                                 {"empty", ""},
                                                 {"", "novalue"},
                                                 {"url", "a=b"}};
  EXPECT_EQ(**props, expected);
  // Bytes are ISO-8859-1 characters; escapes are undone.
  p.put("android/key.properties", "keyAlias=\xff\nstorePassword=\\ p\\u00E4ss \nstoreFile=\\u4E0A/k.jks\n");
  EXPECT_EQ(project::read_key_properties(p.dir.path()),
            (std::map<std::string, std::string>{
                {"keyAlias", "ÿ"}, {"storePassword", " päss "}, {"storeFile", "上/k.jks"}}));
  p.put("android/key.properties", "keyAlias=\\u12\n");
  EXPECT_EQ(project::read_key_properties(p.dir.path()), std::nullopt);
  // Past its own bound, far below the read bound, it cannot be read.
  std::string big = "keyAlias=upload\n";
  // A file of exactly kMaxKeyPropertiesSize bytes is still parsed; the next write adds one byte
  // and gives nullopt.
  big.resize(project::kMaxKeyPropertiesSize, '\n');
  p.put("android/key.properties", big);
  EXPECT_EQ(project::read_key_properties(p.dir.path()),
            (std::map<std::string, std::string>{{"keyAlias", "upload"}}));
  p.put("android/key.properties", big + "\n");
  EXPECT_EQ(project::read_key_properties(p.dir.path()), std::nullopt);
}

TEST(ProjectLoad, StoreFileResolution) {
  fs::path root = "/p/app";
  // An absolute storeFile is kept. A relative one is joined onto root/android/app without
  // normalizing, so ../ and ./ stay in the path.
  EXPECT_EQ(project::resolve_store_file(root, "/abs/k.jks"), fs::path("/abs/k.jks"));
  EXPECT_EQ(project::resolve_store_file(root, "../keys/k.jks"), fs::path("/p/app/android/app/../keys/k.jks"));
  EXPECT_EQ(project::resolve_store_file(root, "./k.jks"), fs::path("/p/app/android/app/./k.jks"));
}

TEST(ProjectLoad, SigningStatus) {
  struct Case {
    std::string properties;    // "-" for no key.properties
    bool keystore_in_android;  // android/upload.jks exists
    std::string gradle;
    // gradlePatched needs a properties loader and a signingConfig using the release config, in
    // Groovy or Kotlin form. A case with no loader, or one that only mentions key.properties and
    // uses debug, is not patched. storeFile is resolved from android/app and checked on disk. When
    // the build loads a differently named file, that file decides keyProperties and
    // android/key.properties is ignored.
    std::string expected;
  } cases[] = {
      {"-", false, "",
       R"({"keyProperties":false,"gradlePatched":false,"storeFile":"","storeFileExists":false,"keyAlias":""})"},
      {"keyAlias=upload\n", false, "",
       R"({"keyProperties":true,"gradlePatched":false,"storeFile":"","storeFileExists":false,"keyAlias":"upload"})"},
      {"storeFile=../upload.jks\nkeyAlias=upload\n", true,
       "def p = file('key.properties')\nsigningConfig signingConfigs.release\n",
       R"({"keyProperties":true,"gradlePatched":true,"storeFile":"ROOT/android/app/../upload.jks","storeFileExists":true,"keyAlias":"upload"})"},
      {"storeFile=missing.jks\n", false, "signingConfig = signingConfigs.getByName(\"release\")\n",
       R"({"keyProperties":true,"gradlePatched":false,"storeFile":"ROOT/android/app/missing.jks","storeFileExists":false,"keyAlias":""})"},
      {"-", false,
       "rootProject.file(\"key.properties\")\nsigningConfig = signingConfigs.getByName(\"release\")\n",
       R"({"keyProperties":false,"gradlePatched":true,"storeFile":"","storeFileExists":false,"keyAlias":""})"},
      {"-", false, "key.properties\nsigningConfig signingConfigs.debug\n",
       R"({"keyProperties":false,"gradlePatched":false,"storeFile":"","storeFileExists":false,"keyAlias":""})"},
      // The file the build file loads, whatever its name; android/key.properties then plays no part.
      {"keyAlias=upload\n", false,
       "def keystorePropertiesFile = rootProject.file('keystore.properties')\n"
       "signingConfig signingConfigs.release\n",
       R"({"keyProperties":false,"gradlePatched":true,"storeFile":"","storeFileExists":false,"keyAlias":""})"},
  };
  for (const auto& c : cases) {
    Project p;
    p.put("android/app/build.gradle", c.gradle);
    if (c.properties != "-") p.put("android/key.properties", c.properties);
    if (c.keystore_in_android) p.put("android/upload.jks", "jks");
    auto info = p.load();
    ASSERT_TRUE(info.android);
    // ROOT in the expected JSON becomes the temporary folder, so the resolved storeFile path can
    // be compared whole.
    EXPECT_EQ(util::json::dump(project::record(info.android->signing)),
              util::replace_all(c.expected, "ROOT", p.dir.path().string()))
        << c.properties << c.gradle;
  }
}

// A long run of blanks after a name that is then not assigned does not hide
// the assignment further on (PCRE2 gave up on trying every split of the run
// between the blanks before and after an optional "=").
TEST(ProjectLoad, GradleValuesAfterLongRunsOfBlanks) {
  // Two 32 KiB runs of blanks, split by a line feed, follow each name that is never assigned; the
  // real assignments come later and must still be found.
  const std::string blanks = std::string(32 * 1024, ' ') + "\n" + std::string(32 * 1024, ' ');
  Project p;
  p.put("android/app/build.gradle", "applicationId" + blanks + "x\nnamespace" + blanks + "x\nsigningConfig" +
                                        blanks +
                                        "x\nfile('key.properties')\napplicationId = 'com.x'\n"
                                        "namespace 'com.n'\nsigningConfig signingConfigs.release\n");
  auto info = p.load();
  ASSERT_TRUE(info.android);
  // Both the '=' form with single quotes and the call form without '=' are read.
  EXPECT_EQ(info.android->application_id, "com.x");
  EXPECT_EQ(info.android->namespace_, "com.n");
  EXPECT_TRUE(info.android->signing.gradle_patched);
}

// The signing properties file is the one the build's code loads: a loader in
// a comment or in a string is not run, and a path with a control byte is no
// literal (android/key.properties, as for any loader that names none).
TEST(ProjectLoad, TheKeyFileIsTheOneTheCodeLoads) {
  using namespace std::string_literals;
  // rootProject.file resolves from the android folder, so this loader picks
  // android/app/key.properties when nothing masks it.
  const std::string real = "def keystorePropertiesFile = rootProject.file('app/key.properties')\n";
  struct Case {
    bool kotlin;
    std::string script, chosen;
  } cases[] = {
      {false, "// def keystorePropertiesFile = file('commented.properties')\n" + real,
       "android/app/key.properties"},
      {false, "/*\ndef keystorePropertiesFile = file('commented.properties')\n*/\n" + real,
       "android/app/key.properties"},
      {true,
       "/* a /* b */ val keystorePropertiesFile = file(\"c.properties\") */\n"
       "val keystorePropertiesFile = rootProject.file(\"app/key.properties\")\n",
       "android/app/key.properties"},
      // Groovy's comments do not nest: the loader after the first "*/" runs.
      {false, "/* a /* b */ def keystorePropertiesFile = file('g.properties') */\n",
       "android/app/g.properties"},
      {true, "// val keystorePropertiesFile = file(\"c.properties\")\n", "android/key.properties"},
      {false, "println \"def keystorePropertiesFile = file('s.properties')\"\n", "android/key.properties"},
      {false, "def s = 'it\\'s keystorePropertiesFile = file(\"s.properties\")'\n", "android/key.properties"},
      {true, "val doc = \"\"\"\nval keystorePropertiesFile = file(\"s.properties\")\n\"\"\"\n",
       "android/key.properties"},
      {true, "val s = \"${if (a) \"}\" else \"b\"} keystorePropertiesFile = file('s.properties')\"\n",
       "android/key.properties"},
      {false, "def u = 'https://e.com'; def keystorePropertiesFile = file('u.properties')\n",
       "android/app/u.properties"},
      {false, "def keystorePropertiesFile = file('../../outside\0/../p/android/app/n.properties')\n"s,
       "android/key.properties"},
      {false, "def keystorePropertiesFile = file('t\t.properties')\n", "android/key.properties"},
      {true, "val keystorePropertiesFile = file(\"d\x7f.properties\")\n", "android/key.properties"},
      // Groovy's slashy strings are strings: a loader in one is not run, a
      // quote in one hides nothing, and a slash that divides opens none.
      {false, "def s = /keystorePropertiesFile = rootProject.file('decoy.properties')/\n",
       "android/key.properties"},
      {false, "def s = $/keystorePropertiesFile = file('decoy.properties')/$\n", "android/key.properties"},
      {false, "def q = ~/\"\"\"/\n" + real, "android/app/key.properties"},
      {false, "def w = width / 2\n" + real + "def h = height / 2\n", "android/app/key.properties"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Project p;
    p.put(c.kotlin ? "android/app/build.gradle.kts" : "android/app/build.gradle", c.script);
    // lexically_normal folds any . or .. segments, so the chosen path compares as plain relative
    // text.
    EXPECT_EQ(util::rel(p.dir.path(), project::key_properties_file(p.dir.path()).value().lexically_normal()),
              c.chosen);
    // keyAlias=chosen is written only into the expected file, so reading it back through load
    // proves load and key_properties_file choose the same file.
    p.put(c.chosen, "keyAlias=chosen\n");
    auto info = p.load();
    ASSERT_TRUE(info.android);
    EXPECT_EQ(info.android->signing.key_alias, "chosen");
  }
}

// With neither build file, gradle_file gives nothing. With only build.gradle it names that file as
// Groovy. Once build.gradle.kts exists as well, load reads the Kotlin file, takes the id from it
// and records the relative .kts path.
TEST(ProjectLoad, KotlinBuildFileIsPreferred) {
  Project p;
  EXPECT_FALSE(project::gradle_file(p.dir.path()));
  p.put("android/app/build.gradle", "applicationId \"groovy.id\"\n");
  auto g = project::gradle_file(p.dir.path());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->path, p.dir / "android/app/build.gradle");
  EXPECT_FALSE(g->kotlin_dsl);
  p.put("android/app/build.gradle.kts", "applicationId = 'kotlin.id'\n");
  auto info = p.load();
  ASSERT_TRUE(info.android);
  EXPECT_TRUE(info.android->kotlin_dsl);
  EXPECT_EQ(info.android->gradle_file, "android/app/build.gradle.kts");
  EXPECT_EQ(info.android->application_id, "kotlin.id");
}

TEST(ProjectLoad, Icon) {
  const std::string ios = "ios/Runner/Assets.xcassets/AppIcon.appiconset/Icon-App-1024x1024@1x.png";
  const std::string mac = "macos/Runner/Assets.xcassets/AppIcon.appiconset/app_icon_1024.png";
  const std::string android = "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png";
  const std::string web = "web/icons/Icon-512.png";
  Project p;
  // Each later put adds a file that load prefers over those before it, so the priority is iOS,
  // then macOS, Android and web.
  EXPECT_FALSE(p.load().icon);
  p.put(web, "W");
  // The icon is the PNG's bytes as a base64 data URL; the single byte W encodes as Vw==.
  EXPECT_EQ(p.load().icon, "data:image/png;base64,Vw==");
  p.put(android, "A");
  EXPECT_EQ(p.load().icon, "data:image/png;base64,QQ==");
  p.put(mac, "M");
  EXPECT_EQ(p.load().icon, "data:image/png;base64,TQ==");
  // An iOS icon that exists but cannot be read hides the others. Reading
  // /proc/self/mem from its start fails, also for root.
  fs::create_directories((p.dir / ios).parent_path());
  fs::create_symlink("/proc/self/mem", p.dir / ios);
  ASSERT_TRUE(fs::is_regular_file(p.dir / ios));
  EXPECT_FALSE(p.load().icon);
  // So does one too large to embed: at most 32 MiB of picture goes into the record.
  fs::remove(p.dir / ios);
  p.put(ios, "I");
  // A file of exactly kMaxPictureSize is still embedded. Its base64 length is four characters per
  // started group of three bytes, which is (n + 2) / 3 * 4.
  fs::resize_file(p.dir / ios, util::kMaxPictureSize);
  auto icon = p.load().icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size(), std::string("data:image/png;base64,").size() + (util::kMaxPictureSize + 2) / 3 * 4);
  // One byte over the limit gives no icon at all, not a fallback to the macOS icon that is still
  // present.
  fs::resize_file(p.dir / ios, util::kMaxPictureSize + 1);
  EXPECT_FALSE(p.load().icon);
}

}  // namespace
