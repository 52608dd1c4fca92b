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
      // Groovy's slashy strings: a slash opens one where nothing stands
      // before it to divide (after "=", "(", "[", ",", an operator,
      // "return", at the start of a statement), else it divides.
      {false, R"(p = /a"b'c/ d)", R"(p = /xxxxx/ d)"},
      {false, "f(/x/, [/y/]) + /z/", "f(/x/, [/x/]) + /x/"},
      {false, "return /a\"/", "return /xx/"},
      {false, "a\n/\"\"\"/ b", "a\n/xxx/ b"},
      {false, "a = b / c / d", "a = b / c / d"},
      {false, "f(x) / 2 / a[1] / 'q' / i++ / j", "f(x) / 2 / a[1] / 'x' / i++ / j"},
      // A line feed in parentheses ends no statement; comments are passed over.
      {false, "f(a\n / b, c / d)", "f(a\n / b, c / d)"},
      {false, "a = /* c */ /d'/ /* e */ / 2", "a =         /xx/         / 2"},
      // Only a slash is escaped in them; they run over lines and hold templates.
      {false, R"(r = /a\/b\d/ c)", R"(r = /xxxxxx/ c)"},
      {false, "r = /a\nb/ c", "r = /x\nx/ c"},
      {false, R"(r = /${x / "/"}/ c)", R"(r = /xxxxxxxxxx/ c)"},
      // Dollar-slashy strings end at "/$"; "$$" and "$/" are escapes.
      {false, "r = $/a/b$/'$$/$ c", "r = $/xxxxxxxx/$ c"},
      // Kotlin has none.
      {true, "a\n/\"b\" c", "a\n/\"x\" c"},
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
