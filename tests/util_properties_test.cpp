// The properties format that Gradle reads key.properties in, checked against
// the real JDK's java.util.Properties.
#include <gtest/gtest.h>

#include "support/gradle_properties.h"
#include "support/harness.h"
#include "util/properties.h"

namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;
using util::properties::escape_value;

TEST(PropertiesEscape, WritesWhatTheFormatNeedsAndNothingMore) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"secret", "secret"},
      {"", ""},
      {"a=b:c#d!e", "a=b:c#d!e"},  // only a key ends at "=" or ":"
      {"#x", "#x"},
      {"=x", "=x"},
      {"trail  ", "trail  "},
      {"in side\tand\ftoo", "in side\tand\ftoo"},
      {"a\\b", "a\\\\b"},
      {" lead", "\\ lead"},
      {"  two", "\\  two"},
      {"\ttab", "\\ttab"},
      {"\fform", "\\fform"},
      {"line\nbreak\r", "line\\nbreak\\r"},
      {"pässwörd", "p\\u00E4ssw\\u00F6rd"},
      {"密码 ", "\\u5BC6\\u7801 "},
      {"😀", "\\uD83D\\uDE00"},
  };
  for (const auto& c : cases) {
    auto written = escape_value(c.value);
    ASSERT_TRUE(written) << c.value;
    EXPECT_EQ(*written, c.written) << c.value;
  }
  EXPECT_EQ(escape_value("ok\xff").error(), "not UTF-8 text");
}

// Every value written as "key=…" reads back unchanged, in the JDK and here.
TEST(PropertiesEscape, TheJdkReadsBackEveryValue) {
  // Each value needs at least one escape to survive a reading, for example a trailing backslash
  // that would otherwise join the next line, a CRLF pair, or a code point above U+FFFF; the empty
  // value checks that "key=" reads as an empty value.
  const std::string values[] = {"secret", " lead", "trail ", "  both  ", "\t\ftabs", "a\\b\\\\c\\",
                                "line\nbreak\r\nend", "=:#!", "pässwörd", "上传/签名 密码", "😀x", ""};
  std::string text;
  Map want;
  // Each value becomes its own line "kN=escaped", and want maps the same key to the raw value, so
  // both readers must undo every escape exactly.
  for (std::size_t i = 0; i < std::size(values); ++i) {
    std::string key = "k" + std::to_string(i);
    text += key + "=" + *escape_value(values[i]) + "\n";
    want[key] = values[i];
  }
  test::TempDir dir;
  test::write_text(dir / "v.properties", text);
  // java_properties gives one result per path in order; here there is a single file, so index 0 is
  // its map.
  EXPECT_EQ(test::java_properties({dir / "v.properties"}).at(0), want);
  EXPECT_EQ(util::properties::parse(text), want);
}

// Hand-written files read as the JDK reads them.
TEST(PropertiesParse, ReadsFilesAsTheJdkDoes) {
  // The texts cover CRLF and bare CR line ends, "#" and "!" comments, lines without a separator,
  // keys ended by white space or by escaped separators, continuation lines after an odd run of
  // backslashes, a backslash at the end of the file, bytes that are not UTF-8, and a repeated key.
  const std::string files[] = {
      "# comment\r\nstorePassword = s3cret \r\n\r\nnot a pair\n keyAlias=upload\nkeyAlias = release\n"
      "storeFile=C:\\\\keys\\\\upload.jks\nempty=\n=novalue\nurl=a=b\n",
      "a:b\nc d\ne\t=\tf\ng\\=h=i\nj\\ k=l\nm  :  n\no = = p\n",
      "cont=one \\\n    two\\\\\nnext=x\\\\\\\n  y\nlast=z\\\n\nafter=1\n",
      "! bang\n#x\\\nnot=continued\n  # indented comment\n",
      "escapes=\\q\\t\\n\\r\\f\\\\\\:\\=\n",
      "u=\\u00e4\\u5BC6\\uD83D\\uDE00\\u0041\n",
      "cr=a\rlf=b\n\rcrlf=c\r\n\r\nx=1",
      "latin=\xe4\xff\nutf8=\xc3\xa4\n",
      "end=trailing\\",
      "keyonly\n \t\f\n\\ lead\\ key = v\n",
      "dup=1\ndup=2\n",
  };
  // A malformed \u escape fails the JDK's loading as a whole, and ours.
  const std::string malformed[] = {"a=1\nbad=\\u12\n", "bad=\\uzzzz\n", "bad=\\u"};
  // All files go to one folder so the JDK runs once over every path; its results come back in path
  // order.
  test::TempDir dir;
  std::vector<fs::path> paths;
  for (const std::string& text : files) {
    // Names come from the current count, so the malformed files continue the numbering after the
    // well-formed ones.
    paths.push_back(dir / ("f" + std::to_string(paths.size()) + ".properties"));
    test::write_text(paths.back(), text);
  }
  for (const std::string& text : malformed) {
    paths.push_back(dir / ("f" + std::to_string(paths.size()) + ".properties"));
    test::write_text(paths.back(), text);
  }
  auto jdk = test::java_properties(paths);
  for (std::size_t i = 0; i < std::size(files); ++i) {
    ASSERT_TRUE(jdk[i]) << files[i] << "\n" << jdk[i].error();
    EXPECT_EQ(util::properties::parse(files[i]), *jdk[i]) << files[i];
  }
  for (std::size_t i = 0; i < std::size(malformed); ++i) {
    // The malformed results sit after the well-formed ones. parse must reject the whole text, not
    // return the pairs read before the bad escape.
    EXPECT_FALSE(jdk[std::size(files) + i]) << malformed[i];
    EXPECT_EQ(util::properties::parse(malformed[i]), std::nullopt) << malformed[i];
  }
}

}  // namespace
