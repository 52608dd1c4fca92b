// The app name as the platforms' own builds take it: what the editor writes
// into strings.xml and the manifest goes through the real Android asset
// packager, and the window title written into main.cpp through a C++
// compiler; each gives back the name as typed, and so does the reader.
#include <gtest/gtest.h>

#include "project/android_text.h"
#include "project/read.h"
#include "project/save.h"
#include "support/android_packager.h"
#include "support/harness.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

const std::string kManifestHead = R"(<manifest xmlns:android="http://schemas.android.com/apk/res/android" )"
                                  R"(package="com.example.names">)";

// Names that the packager's own rules would change if they stood as they are.
const std::vector<std::string> kNames = {
    "Bob's App",   "Say \"Hi\"", "C:\\new\\table", "back\\slash \\u0041", "@home",   "?why",
    "Two  blanks", "你好世界",   "😀 Emoji 🚀",      "Tom & Jerry <3>",     "50% off", "it's \"ok\" \\",
};

TEST(AppName, ThePackagerReadsTheWrittenNameAsTyped) {
  std::vector<std::string> names = kNames;
  for (const char* more : {"  blanks at both ends  ", "line\nfeed\ttab", "\u3000wide blank",
                           " @after a blank", "carriage\rreturn"})
    names.emplace_back(more);
  std::string strings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
  std::string manifest = kManifestHead + "<application>\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string in_strings = project::encode_android_string(names[i]);
    std::string in_manifest = project::encode_android_attribute(names[i]);
    strings += util::fmt("    <string name=\"n{}\">{}</string>\n", i, in_strings);
    manifest += util::fmt("<activity android:name=\".A{}\" android:label=\"{}\"/>\n", i, in_manifest);
    // Our own reading of the files follows the same rules.
    EXPECT_EQ(project::decode_android_string(in_strings), names[i]) << in_strings;
    EXPECT_EQ(project::decode_android_attribute(in_manifest), names[i]) << in_manifest;
  }
  strings += "</resources>\n";
  manifest += "</application>\n</manifest>\n";

  auto packaged = test::package_android(manifest, strings);
  ASSERT_TRUE(packaged) << packaged.error() << "\n" << strings << manifest;
  ASSERT_EQ(packaged->labels.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(packaged->strings[util::fmt("n{}", i)], names[i]) << project::encode_android_string(names[i]);
    EXPECT_EQ(packaged->labels[i], names[i]) << project::encode_android_attribute(names[i]);
  }
}

// What a project's strings.xml and manifest already hold is read as the
// packager reads it.
TEST(AppName, ReadingFollowsThePackagersRules) {
  struct Case {
    std::string text, string_value, attribute_value;
  } cases[] = {
      {R"(Bob\'s App)", "Bob's App", "Bob's App"},
      {R"(Bob's App)", "Bob's App", "Bob's App"},  // refused by the packager; read as meant
      {R"("  kept  " and   joined)", "  kept   and joined", "\"  kept  \" and   joined"},
      {R"(a\nb\tc\u0041\q)", "a\nb\tcAq", "a\nb\tcAq"},
      {R"(&quot;q&quot; \&quot;e\&quot; &amp;)", "q \"e\" &", "\"q\" \"e\" &"},
      {R"(\ud83d\ude00 \ud83d \u)", "😀  ", "😀  "},  // a lone half and no digits give nothing
      {R"(\@home end\)", "@home end", "@home end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project::decode_android_string(c.text), c.string_value) << c.text;
    EXPECT_EQ(project::decode_android_attribute(c.text), c.attribute_value) << c.text;
  }
}

// A fixture project copied into a temporary folder, saved with one app name.
struct Saved {
  test::TempDir dir;
  fs::path root;
  Saved(const char* fixture, const std::string& name) : root(dir / fixture) {
    fs::copy(test::fixtures() / fixture, root, fs::copy_options::recursive);
    project::ConfigUpdate u;
    u.app_name = name;
    auto lines = project::save(root.string(), u);
    EXPECT_TRUE(lines) << lines.error();
  }
  std::string read(const char* rel) const { return test::read_text(root / rel); }
  project::ProjectInfo load() const {
    auto info = project::load(root.string());
    EXPECT_TRUE(info) << info.error();
    return info ? *info : project::ProjectInfo{};
  }
};

// Saved through the editor: the Groovy fixture's label names a string
// resource, the Kotlin fixture's stands in the manifest and it has a Windows
// runner. The files as written build, and the project reads back the name.
TEST(AppName, SavedNamesBuildAndLoad) {
  static const util::Regex create_re(R"re((?m)^.*window\.Create\(L"(?:[^"\\]|\\.)*".*$)re");
  std::string cpp =
      "struct Point {};\nstruct Size {};\nstruct Window { bool Create(const wchar_t*, Point, Size); };\n";
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string& name = kNames[i];
    Saved groovy("groovy_app", name), kotlin("kotlin_app", name);
    EXPECT_EQ(groovy.load().app_name, name);
    auto info = kotlin.load();
    EXPECT_EQ(info.app_name, name);
    ASSERT_TRUE(info.windows);
    EXPECT_EQ(info.windows->window_title, name);

    std::string label =
        project::manifest_label(kotlin.read("android/app/src/main/AndroidManifest.xml")).value();
    std::string manifest = kManifestHead + R"(<application android:label="@string/app_name">)" +
                           R"(<activity android:name=".Main" android:label=")" + label +
                           "\"/></application></manifest>\n";
    auto packaged =
        test::package_android(manifest, groovy.read("android/app/src/main/res/values/strings.xml"));
    ASSERT_TRUE(packaged) << name << ": " << packaged.error();
    EXPECT_EQ(packaged->strings["app_name"], name);
    ASSERT_EQ(packaged->labels.size(), 2u);
    EXPECT_EQ(packaged->labels[1], name);

    const std::string main_cpp = kotlin.read("windows/runner/main.cpp");
    auto line = create_re.find(main_cpp).value();
    ASSERT_TRUE(line) << name;
    cpp +=
        util::fmt("void title{}(Window window, Point origin, Size size) {{\n{}\n  }}\n}}\n", i, line->text());
  }
  test::TempDir dir;
  test::write_text(dir / "titles.cpp", cpp);
  util::Command gxx("g++");
  gxx.arg_list({"-std=c++17", "-fsyntax-only", (dir / "titles.cpp").string()});
  gxx.in = util::Stdio::null;
  auto compiled = util::exec(std::move(gxx), test::kToolDeadline);
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_TRUE(compiled->ok) << compiled->stderr << cpp;
}

}  // namespace
