#include <gtest/gtest.h>

#include "project/gradle_code.h"

namespace {

// What is code of a build script: comments blank, literals "x", quotes kept.
TEST(GradleCode, MasksCommentsAndLiterals) {
  struct Case {
    bool kotlin;
    std::string script, code;
  } cases[] = {
      {false, "a // b\nc", "a     \nc"},
      {false, "a /* b\nc */ d", "a     \n     d"},
      {false, "a 'b' \"c\" d", "a 'x' \"x\" d"},
      // A comment marker inside a literal is text, a quote inside a comment too.
      {false, "u = 'http://e' // it's\nv", "u = 'xxxxxxxx'        \nv"},
      {false, "'it\\'s' x", "'xxxxx' x"},
      {false, "'''a\n'b'\n''' x", "'''x\nxxx\n''' x"},
      // Groovy's block comments do not nest, Kotlin's do.
      {false, "/* a /* b */ c */", "             c */"},
      {true, "/* a /* b */ c */ d", "                  d"},
      // A template's code and its own literals belong to the literal.
      {true, R"("${if (a) "}" else "b"}" c)", R"("xxxxxxxxxxxxxxxxxxxxxx" c)"},
      {false, R"("${m["k"]} // no comment" d)", R"("xxxxxxxxxxxxxxxxxxxxxxx" d)"},
      // Kotlin's raw strings have no escapes.
      {true, R"("""a\""" b)", R"("""xx""" b)"},
      {false, R"("""a\""" b""")", R"("""xxxxxxx""")"},
      // A literal in single quotes that is left open ends with its line;
      // an open comment runs to the end.
      {false, "'open\nb", "'xxxx\nb"},
      {true, "a /* open\nb", "a        \n "},
      {false, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(project::gradle_code(c.script, c.kotlin), c.code) << c.script;
}

// However deep templates and literals nest, the mask keeps every position.
TEST(GradleCode, DeepNestingKeepsPositions) {
  std::string script;
  for (int i = 0; i < 5000; ++i) script += "\"${";
  script += "\nx";
  std::string code = project::gradle_code(script, true);
  ASSERT_EQ(code.size(), script.size());
  EXPECT_EQ(code.find('\n'), script.find('\n'));
  EXPECT_EQ(code[0], '"');
}

}  // namespace
