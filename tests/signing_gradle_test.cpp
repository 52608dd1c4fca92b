/*
 * Tests signing::patch_gradle, which adds three things to a Groovy or Kotlin Gradle build file: a
 * loader for key.properties, a signingConfigs release block inside android, and a release
 * signingConfig line inside buildTypes. When it cannot do this, it returns a refusal message
 * instead. The k constants hold the exact text the patch inserts, and most expected results are
 * built from them. Most cases patch twice and require the second pass to change nothing. Other
 * tests check that comments and strings are ignored, the refusals, the cost on very large files,
 * and the text helpers indent, line_indent and matching_brace.
 */
#include <gtest/gtest.h>
#include <time.h>

#include "signing/gradle.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// The patched text or the refusal; no search of these texts gives up.
signing::Patch patch(std::string_view text, bool kotlin) {
  // Unwrapping the outer layer here leaves each test with the patched text or a refusal message
  // only.
  return signing::patch_gradle(text, kotlin).value();
}

// The Groovy loader text, ending in a blank line. The patch puts it directly before the android
// line.
const std::string kGroovyLoader =
    "def keystoreProperties = new Properties()\n"
    "def keystorePropertiesFile = rootProject.file('key.properties')\n"
    "if (keystorePropertiesFile.exists()) {\n"
    "    keystoreProperties.load(new FileInputStream(keystorePropertiesFile))\n"
    "}\n"
    "\n";

// The Groovy signing configurations block at four blanks, with its empty line.
const std::string kGroovyBlock =
    "    signingConfigs {\n"
    "        release {\n"
    "            keyAlias keystoreProperties['keyAlias']\n"
    "            keyPassword keystoreProperties['keyPassword']\n"
    "            storeFile keystoreProperties['storeFile'] ? file(keystoreProperties['storeFile']) : null\n"
    "            storePassword keystoreProperties['storePassword']\n"
    "        }\n"
    "    }\n"
    "\n";

// Kotlin needs these imports. They go at the very start of the file, and only the ones not already
// present are added.
const std::string kKotlinImports = "import java.util.Properties\nimport java.io.FileInputStream\n\n";

// The Kotlin loader text, with the same blank line at its end as the Groovy one.
const std::string kKotlinLoader =
    "val keystoreProperties = Properties()\n"
    "val keystorePropertiesFile = rootProject.file(\"key.properties\")\n"
    "if (keystorePropertiesFile.exists()) {\n"
    "    keystoreProperties.load(FileInputStream(keystorePropertiesFile))\n"
    "}\n"
    "\n";

// The Kotlin signing configurations block at four blanks, with its empty line.
const std::string kKotlinBlock =
    "    signingConfigs {\n"
    "        create(\"release\") {\n"
    "            keyAlias = keystoreProperties[\"keyAlias\"] as String?\n"
    "            keyPassword = keystoreProperties[\"keyPassword\"] as String?\n"
    "            storeFile = (keystoreProperties[\"storeFile\"] as String?)?.let { file(it) }\n"
    "            storePassword = keystoreProperties[\"storePassword\"] as String?\n"
    "        }\n"
    "    }\n"
    "\n";

// The template build files must give the golden files exactly, and patching a golden file again
// must change nothing.
TEST(GradlePatch, TemplateBuildFilesGetTheGoldenResult) {
  struct Case {
    fs::path input, expected;
    bool kotlin;
  } cases[] = {
      {"groovy_app/android/app/build.gradle", "expected/groovy_signing/android/app/build.gradle", false},
      {"kotlin_app/android/app/build.gradle.kts", "expected/kotlin_signing/android/app/build.gradle.kts",
       true},
  };
  for (const auto& c : cases) {
    std::string input = test::read_text(test::fixtures() / c.input);
    std::string expected = test::read_text(test::fixtures() / c.expected);
    auto once = patch(input, c.kotlin);
    ASSERT_TRUE(once) << once.error();
    EXPECT_EQ(*once, expected) << c.input;
    auto twice = patch(*once, c.kotlin);
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(*twice, *once) << c.input << ": a second patch changes nothing";
  }
}

TEST(GradlePatch, ReleaseBuildTypeShapes) {
  // The input has neither a loader nor a signing block, so the expected text is the loader, then
  // android with the new block right after its opening line, then buildTypes.
  const std::string head = "android {\n" + kGroovyBlock;
  // Rules the cases check. A signing line goes first in the release entry, four blanks deeper than
  // the entry's line. A missing release entry is added just before buildTypes' closing brace, at
  // eight blanks. Only the first existing signingConfig line is replaced. A release inside another
  // block, or nested in another entry, or a name that merely ends in release, does not count. A
  // one-line block is split so the new statement stands on its own line.
  struct Case {
    std::string name, build_types, want;
  } cases[] = {
      {"no signing line: the line goes first, four blanks deeper than release {",
       "    buildTypes {\n        release {\n            minifyEnabled true\n        }\n    }\n",
       "    buildTypes {\n        release {\n            signingConfig = signingConfigs.release\n"
       "            minifyEnabled true\n        }\n    }\n"},
      {"no release entry: a whole block before the closing brace",
       "    buildTypes {\n        debug {\n        }\n    }\n",
       "    buildTypes {\n        debug {\n        }\n        release {\n"
       "            signingConfig = signingConfigs.release\n        }\n    }\n"},
      {"a signing line without the equals sign; only the first is replaced",
       "    buildTypes {\n        release {\n            signingConfig signingConfigs.debug\n"
       "            signingConfig signingConfigs.profile\n        }\n    }\n",
       "    buildTypes {\n        release {\n            signingConfig = signingConfigs.release\n"
       "            signingConfig signingConfigs.profile\n        }\n    }\n"},
      {"a release entry of another block type is not looked at",
       "    buildTypes {\n        debug {\n            signingConfig signingConfigs.debug\n        }\n    }\n"
       "    flavors {\n        release {\n        }\n    }\n",
       "    buildTypes {\n        debug {\n            signingConfig signingConfigs.debug\n        }\n"
       "        release {\n            signingConfig = signingConfigs.release\n        }\n    }\n"
       "    flavors {\n        release {\n        }\n    }\n"},
      {"a name that only ends in release is another build type",
       "    buildTypes {\n        prerelease {\n            minifyEnabled false\n        }\n"
       "        release {\n            minifyEnabled true\n        }\n    }\n",
       "    buildTypes {\n        prerelease {\n            minifyEnabled false\n        }\n"
       "        release {\n            signingConfig = signingConfigs.release\n            minifyEnabled "
       "true\n"
       "        }\n    }\n"},
      {"only prerelease: a release block is added",
       "    buildTypes {\n        prerelease {\n        }\n    }\n",
       "    buildTypes {\n        prerelease {\n        }\n        release {\n"
       "            signingConfig = signingConfigs.release\n        }\n    }\n"},
      {"a release block nested in another entry is not the build type",
       "    buildTypes {\n        debug {\n            release { }\n        }\n    }\n",
       "    buildTypes {\n        debug {\n            release { }\n        }\n        release {\n"
       "            signingConfig = signingConfigs.release\n        }\n    }\n"},
      {"a one-line release block keeps its statement on a line of its own",
       "    buildTypes {\n        release{ minifyEnabled true }\n    }\n",
       "    buildTypes {\n        release{\n            signingConfig = signingConfigs.release\n"
       "            minifyEnabled true }\n    }\n"},
      {"an empty one-line release block", "    buildTypes {\n        release {}\n    }\n",
       "    buildTypes {\n        release {\n            signingConfig = signingConfigs.release\n        }\n"
       "    }\n"},
      {"a one-line buildTypes block gets its new entry on a line of its own", "    buildTypes { debug {} }\n",
       "    buildTypes { debug {} \n        release {\n            signingConfig = signingConfigs.release\n"
       "        }\n    }\n"},
  };
  // Each case is wrapped in a minimal android block before patching.
  for (const auto& c : cases) {
    auto patched = patch("android {\n" + c.build_types + "}\n", false);
    ASSERT_TRUE(patched) << c.name << ": " << patched.error();
    EXPECT_EQ(*patched, kGroovyLoader + head + c.want + "}\n") << c.name;
    auto again = patch(*patched, false);
    ASSERT_TRUE(again) << c.name << ": " << again.error();
    EXPECT_EQ(*again, *patched) << c.name << ": a second patch changes nothing";
  }
}

TEST(GradlePatch, KotlinReleaseBuildTypeShapes) {
  // Kotlin entries may be written as release or getByName("release"), and the inserted line refers
  // to the configuration by name.
  const std::string line = "signingConfig = signingConfigs.getByName(\"release\")";
  struct Case {
    std::string name, build_types, want;
  } cases[] = {
      {"a name that only ends in release is another build type",
       "    buildTypes {\n        prerelease {\n        }\n        release {\n        }\n    }\n",
       "    buildTypes {\n        prerelease {\n        }\n        release {\n            " + line +
           "\n        }\n    }\n"},
      {"a one-line release block keeps its statement on a line of its own",
       "    buildTypes {\n        getByName(\"release\") { isMinifyEnabled = true }\n    }\n",
       "    buildTypes {\n        getByName(\"release\") {\n            " + line +
           "\n            isMinifyEnabled = true }\n    }\n"},
  };
  for (const auto& c : cases) {
    auto patched = patch("android {\n" + c.build_types + "}\n", true);
    ASSERT_TRUE(patched) << c.name << ": " << patched.error();
    // Only the end is checked, because the imports and loader come before it.
    EXPECT_TRUE(patched->ends_with(c.want + "}\n")) << c.name << "\n" << *patched;
  }
}

// An import counts as present even with blanks around it. A missing one is added at the top before
// existing lines, followed by a blank line. When both imports are already there, in either order,
// nothing is added before the loader.
TEST(GradlePatch, KotlinImportsOnlyWhereMissing) {
  const std::string body =
      "android {\n    buildTypes {\n        getByName(\"release\") {\n        }\n    }\n}\n";
  struct Case {
    std::string head, want_head;
  } cases[] = {
      {"", "import java.util.Properties\nimport java.io.FileInputStream\n\n"},
      {"  import java.util.Properties  \n",
       "import java.io.FileInputStream\n\n  import java.util.Properties  \n"},
      {"import java.io.FileInputStream\nimport java.util.Properties\n",
       "import java.io.FileInputStream\nimport java.util.Properties\n"},
  };
  for (const auto& c : cases) {
    auto patched = patch(c.head + body, true);
    ASSERT_TRUE(patched) << patched.error();
    // The loader follows directly after the import lines, with no other text between them.
    EXPECT_TRUE(patched->starts_with(c.want_head + "val keystoreProperties = Properties()\n")) << *patched;
    EXPECT_NE(patched->find("        getByName(\"release\") {\n"
                            "            signingConfig = signingConfigs.getByName(\"release\")\n        }\n"),
              std::string::npos)
        << *patched;
  }
}

// What the patch looks for it finds in the code alone: an anchor in a
// comment or a string (Groovy's slashy strings too) is none, a brace there
// counts for nothing, and what is inserted stands in the code.
TEST(GradlePatch, AnchorsAreFoundInTheCodeAlone) {
  // Decoy text for four spots: before android, just inside android, inside buildTypes, and inside
  // the release entry.
  struct Case {
    std::string name;
    bool kotlin;
    std::string top, in_android, in_build_types, in_release;
  } cases[] = {
      {"an android block in a block comment", false, "/*\nandroid {\n}\n*/\n", "", "", ""},
      {"an android block in a string", false, "def s = '''\nandroid {\n'''\n", "", "", ""},
      {"a loader in a slashy string", false,
       "def s = /keystorePropertiesFile = rootProject.file('decoy.properties')/\n", "", "", ""},
      {"a loader in a dollar-slashy string", false, "def s = $/keystorePropertiesFile = file('d')/$\n", "",
       "", ""},
      {"quotes in a slashy string", false, "def q = ~/\"\"\"/\n", "", "", ""},
      {"slashes that divide", false, "def w = width / 2\n", "    def h = height / 2 / 3\n", "",
       "            x = a / b\n"},
      {"a buildTypes block in a comment", false, "", "    // buildTypes {\n", "", ""},
      {"the signing block's marker in a comment", false, "",
       "    // keyAlias keystoreProperties['keyAlias']\n", "", ""},
      {"a signing configuration of the project's own in a comment", false, "",
       "    /* signingConfigs { release { } } */\n", "", ""},
      {"a release entry in a comment", false, "", "", "        // release {\n", ""},
      {"braces in a string and a comment", false, "", "", "", "            x = \"}\" // {\n"},
      {"a signing line in a comment", false, "", "", "",
       "            // signingConfig signingConfigs.debug\n"},
      {"Kotlin: a signing configuration of the project's own in a comment", true, "",
       "    // create(\"release\")\n", "", ""},
      {"Kotlin: the imports in a comment", true,
       "/*\nimport java.util.Properties\nimport java.io.FileInputStream\n*/\n", "", "", ""},
      {"Kotlin: a release entry in a string", true, "", "",
       "        val s = \"getByName(\\\"release\\\") {\"\n", ""},
  };
  for (const auto& c : cases) {
    // Builds the file from the given loader, block and signing line. With three empty strings this
    // gives the unpatched input.
    auto build_file = [&](const std::string& loader, const std::string& block, const std::string& line) {
      std::string release = c.kotlin ? "getByName(\"release\")" : "release";
      return loader + "android {\n" + c.in_android + block + "    buildTypes {\n" + c.in_build_types +
             "        " + release + " {\n" + line + c.in_release + "        }\n    }\n}\n";
    };
    // The loader goes right before the android line, after any decoy text at the top. Kotlin's
    // imports go first, even when the top holds the same imports inside a comment.
    std::string want =
        c.kotlin ? kKotlinImports + c.top +
                       build_file(kKotlinLoader, kKotlinBlock,
                                  "            signingConfig = signingConfigs.getByName(\"release\")\n")
                 : c.top + build_file(kGroovyLoader, kGroovyBlock,
                                      "            signingConfig = signingConfigs.release\n");
    auto patched = patch(c.top + build_file("", "", ""), c.kotlin);
    ASSERT_TRUE(patched) << c.name << ": " << patched.error();
    EXPECT_EQ(*patched, want) << c.name;
    auto again = patch(*patched, c.kotlin);
    ASSERT_TRUE(again) << c.name << ": " << again.error();
    EXPECT_EQ(*again, *patched) << c.name << ": a second patch changes nothing";
  }
}

// The android line may have no blank before the brace, put the brace on the next line, or have
// several blanks; the loader always lands before that line.
TEST(GradlePatch, AndroidBlockLine) {
  const std::string rest = "    buildTypes {\n        release {\n        }\n    }\n}\n";
  for (std::string opening : {"android{\n", "android\n{\n", "android   {\n"}) {
    auto patched = patch("// app\n" + opening + rest, false);
    ASSERT_TRUE(patched) << opening << patched.error();
    EXPECT_TRUE(patched->starts_with("// app\n" + kGroovyLoader + opening)) << *patched;
  }
  // An indented android line is not recognised as the android block.
  auto indented = patch("  android {\n" + rest, false);
  ASSERT_FALSE(indented);
  EXPECT_EQ(indented.error(), "build.gradle 中未找到 android { } 块");
  // With the loader already present the android line is not needed.
  EXPECT_TRUE(patch("keystorePropertiesFile\n  android {\n" + rest, false));
}

TEST(GradlePatch, Refusals) {
  // The refusal given when the project already has a release signing configuration of its own.
  const std::string own_release = "检测到项目已有自定义的 release 签名配置，请手动修改 build.gradle";
  // Kotlin's create("release") counts wherever it stands, even outside android. Several
  // signingConfigs blocks are all searched. Unbalanced braces in buildTypes, or braces that exist
  // only inside a comment, give the mismatch message. Marker text of this patch without a
  // buildTypes block gives the shorter not-found message.
  struct Case {
    std::string text;
    bool kotlin;
    std::string message;
  } cases[] = {
      {"android {\n    signingConfigs {\n        release {\n            storeFile file('my.jks')\n        "
       "}\n    }\n"
       "    buildTypes {\n    }\n}\n",
       false, own_release},
      {"android {\n    buildTypes {\n    }\n}\nval x = create(\"release\")\n", true, own_release},
      // A release entry after another entry of the block is the project's own too.
      {"android {\n    signingConfigs {\n        debug {\n            storeFile file('debug.jks')\n        "
       "}\n"
       "        release {\n            storeFile file('my.jks')\n        }\n    }\n"
       "    buildTypes {\n    }\n}\n",
       false, own_release},
      {"android {\n    signingConfigs { debug { } }\n    signingConfigs { release { } }\n"
       "    buildTypes {\n    }\n}\n",
       false, own_release},
      {"android {\n}\n", false, "build.gradle 中未找到 buildTypes { } 块"},
      {"android {\n    x = \"buildTypes {\"\n}\n", false, "build.gradle 中未找到 buildTypes { } 块"},
      {"android {\n    buildTypes {\n        release {\n    }\n", false, "buildTypes 括号不匹配"},
      // A signing configurations block of this patch, but no buildTypes left.
      {"keystorePropertiesFile keystoreProperties['keyAlias']\nandroid {\n}\n", false, "未找到 buildTypes"},
      // What stands only in comments and strings is missing.
      {"/*\nandroid {\n    buildTypes {\n    }\n}\n*/\n", false, "build.gradle 中未找到 android { } 块"},
      {"android {\n    // buildTypes {\n    x = /buildTypes {/\n}\n", false,
       "build.gradle 中未找到 buildTypes { } 块"},
      {"android {\n    buildTypes {\n        release {\n        }\n    // }\n", false,
       "buildTypes 括号不匹配"},
      {"android {\n    signingConfigs {\n        release { /* } */\n        }\n    }\n    buildTypes {\n    "
       "}\n}\n",
       false, own_release},
  };
  for (const auto& c : cases) {
    auto patched = patch(c.text, c.kotlin);
    ASSERT_FALSE(patched) << c.text;
    EXPECT_EQ(patched.error(), c.message) << c.text;
  }
  // An entry whose name only ends in release, or one nested deeper, is none.
  for (std::string entries :
       {"        prerelease {\n        }\n", "        debug {\n            release { }\n        }\n"}) {
    // These entries are not the project's own release, so the standard block is inserted right
    // before buildTypes.
    auto patched =
        patch("android {\n    signingConfigs {\n" + entries + "    }\n    buildTypes {\n    }\n}\n", false);
    ASSERT_TRUE(patched) << entries << patched.error();
    EXPECT_NE(patched->find(kGroovyBlock + "    buildTypes {\n"), std::string::npos) << *patched;
  }
  // The marker of an earlier patch in either language skips the check.
  EXPECT_TRUE(
      patch("android {\n    signingConfigs {\n        release {\n"
            "            keyAlias keystoreProperties[\"keyAlias\"]\n        }\n    }\n"
            "    buildTypes {\n    }\n}\n",
            false));
}

// The processor time this thread has used: what the work costs, however
// busy the machine is with others.
double thread_seconds() {
  // Reads CPU time used by this thread through POSIX clock_gettime, so other load on the machine
  // does not count.
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // For example, 1 second plus 500000000 nanoseconds gives 1.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The patch's cost grows with the build file's size alone, whatever its
// shape: a file of 1.4 MB takes a small part of a second of processor time
// (bound generously here, for the sanitizers).
TEST(GradlePatch, LargeBuildFilesCostTheirSize) {
  // repeat appends whole units until the text reaches at least 1,400,000 bytes, so each text ends
  // slightly above that size.
  const std::size_t size = 1400 * 1000;
  auto repeat = [&](const std::string& unit) {
    std::string out;
    while (out.size() < size) out += unit;
    return out;
  };
  const std::string build_types =
      "    buildTypes {\n        release {\n            signingConfig signingConfigs.debug\n        }\n    "
      "}\n";
  // Each case repeats one construct many times: comments, nested release entries, unclosed
  // signingConfigs blocks, many small blocks, a long run of blanks, a long comment full of
  // anchors, and Kotlin entries with other names.
  struct Case {
    std::string name;
    bool kotlin;
    std::string text;
  } cases[] = {
      {"dependencies with comments", false,
       repeat("    implementation 'com.example:lib:1.0.0' // a library\n") + "android {\n" + build_types +
           "}\n"},
      {"release entries nested in buildTypes", false,
       "android {\n    buildTypes {\n        debug {\n" + repeat("            release { }\n") +
           "        }\n    }\n}\n"},
      {"signingConfigs blocks nested and never closed", false,
       "android {\n" + repeat("signingConfigs {\n") + "    buildTypes {\n    }\n}\n"},
      {"many signingConfigs blocks", false,
       "android {\n" + repeat("    signingConfigs { debug { } }\n") + build_types + "}\n"},
      {"blanks after signingConfig", false,
       "android {\n    buildTypes {\n        release {\n            signingConfig" + std::string(size, ' ') +
           "x\n        }\n    }\n}\n"},
      {"a long comment", false,
       "/*" + repeat("release { signingConfigs { ") + "*/\nandroid {\n" + build_types + "}\n"},
      {"Kotlin: entries named by other literals", true,
       "android {\n    buildTypes {\n" + repeat("        getByName(\"debug\") {\n        }\n") +
           "    }\n}\n"},
  };
  for (const auto& c : cases) {
    double start = thread_seconds();
    auto patched = patch(c.text, c.kotlin);
    double took = thread_seconds() - start;
    ASSERT_TRUE(patched) << c.name << ": " << patched.error();
    // Five seconds is the generous bound that leaves room for the sanitizers.
    EXPECT_LT(took, 5.0) << c.name;
  }
}

TEST(GradleText, Helpers) {
  // indent prefixes each non-empty line, leaves empty lines bare, and adds a final newline when
  // the text lacks one.
  EXPECT_EQ(signing::indent("a {\n\n    b\n}\n", "\t "), "\t a {\n\n\t     b\n\t }\n");
  EXPECT_EQ(signing::indent("one", "  "), "  one\n");

  std::string text = "x\n  \tbuildTypes {\nrelease\n";
  EXPECT_EQ(signing::line_indent(text, 0), "");
  // line_indent returns the leading blanks and tabs of the line holding the position, even when
  // the position falls inside a word.
  EXPECT_EQ(signing::line_indent(text, text.find("buildTypes") + 3), "  \t");
  EXPECT_EQ(signing::line_indent(text, text.find("release")), "");
  // On a line made only of blanks, the whole run is returned, even when the position lies within
  // it.
  EXPECT_EQ(signing::line_indent("    ", 2), "    ");

  std::string braces = "a { b { \"}\" } c } }";
  // The brace inside the string counts like any other.
  EXPECT_EQ(signing::matching_brace(braces, 2), 12u);
  EXPECT_EQ(signing::matching_brace(braces, 6), 9u);
  // An opening brace that is never closed gives no match.
  EXPECT_EQ(signing::matching_brace("{ { }", 0), std::nullopt);
  EXPECT_EQ(signing::matching_brace("{}", 0), 1u);
}

}  // namespace
