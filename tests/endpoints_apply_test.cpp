/*
 * Tests how change records are read and inverted, and how endpoints::apply and endpoints::restore
 * rewrite addresses in a project folder. read_change runs strict JSON parsing and then
 * endpoints::read, so a parse error and a reader error both come back as one message string. show
 * flattens a Change into one string that a test can compare. Tree gives each test a fresh
 * temporary folder and applies changes against that folder as the root. The tests check the
 * apply's order: every change is checked before any file is read, and files are then handled in
 * byte order of their names. The tests also check which files are left written when a later file
 * fails.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "endpoints/endpoints.h"
#include "support/harness.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using endpoints::Change;

// The error text is returned unchanged, so a case can expect either a parse message or a reader
// message.
Result<Change> read_change(const std::string& text) {
  auto j = util::json::parse_strict(text);
  if (!j) return std::unexpected(j.error());
  Change c;
  if (auto s = endpoints::read(*j, c); !s) return std::unexpected(s.error());
  return c;
}

// Fields are joined with "|", and an empty field shows as nothing. For example, a default Change
// shows as "|0||".
std::string show(const Change& c) {
  return c.file + "|" + std::to_string(c.line) + "|" + c.old_value + "|" + c.new_value;
}

TEST(ChangeRecord, ObjectAndArrayForms) {
  struct Case {
    std::string json, want;  // want: the change shown, or the reader's message
  };
  // An object reads named fields, ignores unknown ones such as "extra", and leaves missing ones at
  // their defaults. An array is read by position, may be shorter than four elements, but is
  // refused at five.
  const Case cases[] = {
      {R"({"file":"lib/a.dart","line":3,"old":"https://a.cn","new":"https://b.cn"})",
       "lib/a.dart|3|https://a.cn|https://b.cn"},
      {R"({"new":"https://b.cn","extra":[1,2]})", "|0||https://b.cn"},
      {R"({})", "|0||"},
      {R"(["lib/a.dart",3,"https://a.cn","https://b.cn"])", "lib/a.dart|3|https://a.cn|https://b.cn"},
      {R"(["lib/a.dart",3])", "lib/a.dart|3||"},
      {R"([])", "|0||"},
      {R"(["lib/a.dart",3,"https://a.cn","https://b.cn",true])",
       "invalid length 5, expected struct Change with 4 elements"},
      {R"({"file":"a","file":"b"})", "duplicate field `file`"},
      {R"({"line":"3"})", "invalid type: string \"3\", expected u64"},
      {R"({"line":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"line":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"old":null})", "invalid type: null, expected a string"},
      {R"("lib/a.dart")", "invalid type: string \"lib/a.dart\", expected struct Change"},
  };
  for (const Case& c : cases) {
    auto r = read_change(c.json);
    // A success and a failure are both turned into one string, so one expected value covers either
    // outcome.
    EXPECT_EQ(r ? show(*r) : r.error(), c.want) << c.json;
  }
}

// inverse keeps each change's file, line and position in the list, and swaps only old and new.
TEST(ChangeRecord, InverseSwapsOldAndNewInOrder) {
  std::vector<Change> list = {{"lib/a.dart", 3, "https://a.cn", "https://b.cn"},
                              {"lib/b.dart", 0, "https://c.cn", "https://d.cn"}};
  auto inv = Change::inverse(list);
  ASSERT_EQ(inv.size(), 2u);
  EXPECT_EQ(show(inv[0]), "lib/a.dart|3|https://b.cn|https://a.cn");
  EXPECT_EQ(show(inv[1]), "lib/b.dart|0|https://d.cn|https://c.cn");
  EXPECT_TRUE(Change::inverse({}).empty());
}

// A project folder with files written from text.
struct Tree {
  test::TempDir dir;
  void file(const fs::path& rel, std::string_view text) const { test::write_text(dir / rel, text); }
  std::string text(const fs::path& rel) const { return test::read_text(dir / rel); }
  // Returns one summary line per applied change, or the first error.
  Result<std::vector<std::string>> apply(const std::vector<Change>& changes) const {
    return endpoints::apply(dir.path(), changes);
  }
};

// A is the old address and B the new one in most cases below.
const std::string A = "https://a.shop.cn";
const std::string B = "https://b.shop.cn";

// Only the third change is bad, and the second names a missing file. Getting the third change's
// message, rather than a read error, shows that the whole list is checked before any file is
// opened.
TEST(Apply, ChecksEveryChangeBeforeReadingAnyFile) {
  struct Case {
    std::string file, new_value, message;
  };
  const std::string scheme = "不是有效地址，需要以 http:// 或 https:// 开头";
  const std::string chars = "包含空格、引号或 $ 等不允许的字符";
  const Case cases[] = {
      {"lib/a.dart", "http://a", "「http://a」" + scheme},
      {"lib/a.dart", "HTTPS://b.shop.cn", "「HTTPS://b.shop.cn」" + scheme},
      {"lib/a.dart", "ftp://b.shop.cn", "「ftp://b.shop.cn」" + scheme},
      {"lib/a.dart", "", "「」" + scheme},
      {"lib/a.dart", "https://b.shop.cn/a b", "「https://b.shop.cn/a b」" + chars},
      {"lib/a.dart", "https://b.shop.cn/\t", "「https://b.shop.cn/\t」" + chars},
      {"lib/a.dart", "https://b.shop.cn/\xC2\xA0", "「https://b.shop.cn/\xC2\xA0」" + chars},
      {"lib/a.dart", "https://b.shop.cn/\xE3\x80\x80", "「https://b.shop.cn/\xE3\x80\x80」" + chars},
      {"lib/a.dart", "https://b.shop.cn/$x", "「https://b.shop.cn/$x」" + chars},
      {"lib/a.dart", "https://b.shop.cn/'", "「https://b.shop.cn/'」" + chars},
      {"lib/a.dart", "https://b.shop.cn/\"", "「https://b.shop.cn/\"」" + chars},
      {"lib/a.dart", "https://b.shop.cn/\\", "「https://b.shop.cn/\\」" + chars},
      {"lib/a.dart", "https://b.shop.cn/`", "「https://b.shop.cn/`」" + chars},
      {"/etc/hosts", B, "非法文件路径 /etc/hosts"},
      {"../other/lib/a.dart", B, "非法文件路径 ../other/lib/a.dart"},
      {"lib/../../a.dart", B, "非法文件路径 lib/../../a.dart"},
      {"lib/..", B, "非法文件路径 lib/.."},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so a write made in one case cannot hide a failure in another.
    Tree t;
    t.file("lib/a.dart", "const api = '" + A + "';\n");
    // The first change is fine and its file exists; a missing file would only
    // fail once files are read.
    auto r = t.apply({{"lib/a.dart", 1, A, B}, {"lib/missing.dart", 1, A, B}, {c.file, 1, A, c.new_value}});
    ASSERT_FALSE(r) << c.new_value;
    EXPECT_EQ(r.error(), c.message);
    // The valid first change was not written either, so a bad change anywhere in the list stops
    // all writing.
    EXPECT_EQ(t.text("lib/a.dart"), "const api = '" + A + "';\n");
  }
}

TEST(Apply, AcceptedAddressesAndPaths) {
  for (const std::string& to :
       {std::string("ws://a.cn"), std::string("wss://a.cn"), std::string("http://ab"),
        std::string("https://b.shop.cn/?a=1&b=2#x"), std::string("https://b.shop.cn/接口")}) {
    Tree t;
    // A "." component and ".." inside a name are allowed; the rewritten file is then read back by
    // its plain path.
    t.file("lib/./x..y/a.dart", "const api = '" + A + "';\n");
    auto r = t.apply({{"lib/./x..y/a.dart", 1, A, to}});
    ASSERT_TRUE(r) << to << ": " << r.error();
    EXPECT_EQ(t.text("lib/x..y/a.dart"), "const api = '" + to + "';\n");
  }
}

TEST(Apply, NothingToDoTouchesNoFile) {
  Tree t;
  auto empty = t.apply({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Equal old and new are dropped before any check: neither the bad address
  // nor the missing file matters.
  auto same = t.apply({{"missing.dart", 1, "bad", "bad"}, {"../x", 0, A, A}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(same->empty());
  EXPECT_TRUE(fs::is_empty(t.dir.path()));
}

TEST(Apply, TargetLineOrTheOnlyLineHoldingTheAddress) {
  struct Case {
    std::uint64_t line;
    std::string summary;
  };
  const std::string text = "// api\nconst a = '" + A + "';\nconst b = 'x';\n";
  const Case cases[] = {
      {2, "lib/a.dart:2  " + A + " → " + B},
      {0, "lib/a.dart:2  " + A + " → " + B},
      {3, "lib/a.dart:2  " + A + " → " + B},
      {99, "lib/a.dart:2  " + A + " → " + B},
  };
  for (const Case& c : cases) {
    Tree t;
    t.file("lib/a.dart", text);
    auto r = t.apply({{"lib/a.dart", c.line, A, B}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::vector<std::string>{c.summary});
    EXPECT_EQ(t.text("lib/a.dart"), "// api\nconst a = '" + B + "';\nconst b = 'x';\n");
  }
}

TEST(Apply, NotFoundFailsThatFileAfterEarlierFiles) {
  Tree t;
  t.file("lib/a.dart", "const a = '" + A + "';\n");
  const std::string twice = "const a = '" + A + "';\nconst b = '" + A + "';\nconst c = 1;\n";
  t.file("lib/b.dart", twice);
  t.file("lib/c.dart", "const a = '" + A + "';\n");
  // Files go in byte order of their names, whatever the order of the list.
  auto r = t.apply({{"lib/c.dart", 1, A, B}, {"lib/b.dart", 3, A, B}, {"lib/a.dart", 1, A, B}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "lib/b.dart 里找不到 " + A + "（文件可能已被修改，请重新扫描）");
  EXPECT_EQ(t.text("lib/a.dart"), "const a = '" + B + "';\n");
  EXPECT_EQ(t.text("lib/b.dart"), twice);
  EXPECT_EQ(t.text("lib/c.dart"), "const a = '" + A + "';\n");

  // The same for an address that is nowhere, and for a file that is missing.
  auto none = t.apply({{"lib/c.dart", 1, "https://z.cn", B}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "lib/c.dart 里找不到 https://z.cn（文件可能已被修改，请重新扫描）");
  // An empty old address, whatever the line: every line would hold it.
  for (std::uint64_t line : {0, 1}) {
    auto empty = t.apply({{"lib/c.dart", line, "", B}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "lib/c.dart 里找不到 （文件可能已被修改，请重新扫描）");
    EXPECT_EQ(t.text("lib/c.dart"), "const a = '" + A + "';\n");
  }
  // A missing file gives a read error that names the absolute path and the operating system's
  // message.
  auto missing = t.apply({{"lib/missing.dart", 1, A, B}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "读取失败 " + (t.dir / "lib/missing.dart").string() + ": No such file or directory (os error 2)");
}

TEST(Apply, QuoteFormsAndFirstOccurrence) {
  struct Case {
    std::string before, after;
  };
  // On the target line, a single-quoted occurrence is taken before a double-quoted one, and a
  // double-quoted one before a bare one. Within the chosen form, the first occurrence is replaced.
  // In the last case, 'A/v1' is not a quoted A, so the bare match replaces only the prefix.
  const Case cases[] = {
      {"f('" + A + "'); // " + A, "f('" + B + "'); // " + A},
      {"// " + A + " \"" + A + "\" '" + A + "'", "// " + A + " \"" + A + "\" '" + B + "'"},
      {"// " + A + " \"" + A + "\"", "// " + A + " \"" + B + "\""},
      {"API=" + A + " # " + A, "API=" + B + " # " + A},
      {"'" + A + "', '" + A + "'", "'" + B + "', '" + A + "'"},
      {"'" + A + "/v1'", "'" + B + "/v1'"},  // bare form: the longer address keeps its tail
  };
  for (const Case& c : cases) {
    Tree t;
    t.file("lib/a.dart", c.before + "\n");
    auto r = t.apply({{"lib/a.dart", 1, A, B}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(t.text("lib/a.dart"), c.after + "\n") << c.before;
  }
}

TEST(Apply, LineEndingsAndBytesAreKept) {
  Tree t;
  // CRLF endings, a blank line, a last line without a newline, and a one-line .env file must all
  // come back byte for byte apart from the address.
  const std::string crlf = "a\r\nconst api = '" + A + "';\r\n\r\nb";
  t.file("lib/crlf.dart", crlf);
  t.file("lib/last.dart", "x\nconst api = '" + A + "';");
  t.file(".env", "API=" + A);
  ASSERT_TRUE(t.apply({{"lib/crlf.dart", 2, A, B}, {"lib/last.dart", 2, A, B}, {".env", 1, A, B}}));
  EXPECT_EQ(t.text("lib/crlf.dart"), "a\r\nconst api = '" + B + "';\r\n\r\nb");
  EXPECT_EQ(t.text("lib/last.dart"), "x\nconst api = '" + B + "';");
  EXPECT_EQ(t.text(".env"), "API=" + B);
}

TEST(Apply, TwoChangesOnOneLine) {
  Tree t;
  const std::string c = "https://c.shop.cn", d = "wss://d.shop.cn";
  t.file("lib/a.dart", "x\nconst m = {'a': '" + A + "', 'c': \"" + c + "\"};\n");
  auto r = t.apply({{"lib/a.dart", 2, A, B}, {"lib/a.dart", 2, c, d}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r,
            (std::vector<std::string>{"lib/a.dart:2  " + A + " → " + B, "lib/a.dart:2  " + c + " → " + d}));
  EXPECT_EQ(t.text("lib/a.dart"), "x\nconst m = {'a': '" + B + "', 'c': \"" + d + "\"};\n");

  // A later change sees the result of an earlier one.
  auto chained = t.apply({{"lib/a.dart", 2, B, c}, {"lib/a.dart", 0, c, A}});
  ASSERT_TRUE(chained) << chained.error();
  EXPECT_EQ(t.text("lib/a.dart"), "x\nconst m = {'a': '" + A + "', 'c': \"" + d + "\"};\n");
}

TEST(Apply, OldAddressIsMatchedAsTyped) {
  Tree t;
  const std::string odd = "https://a.shop.cn/$&\\1.*";
  t.file("lib/a.dart", "const a = 'https://a.shop.cn/x';\nconst b = '" + odd + "';\n");
  auto r = t.apply({{"lib/a.dart", 0, odd, "https://b.shop.cn/?a=1&b=$"}});
  ASSERT_FALSE(r);  // "$" is refused in a new address
  ASSERT_TRUE(t.apply({{"lib/a.dart", 0, odd, "https://b.shop.cn/?a=1&b=2"}}));
  EXPECT_EQ(t.text("lib/a.dart"),
            "const a = 'https://a.shop.cn/x';\nconst b = 'https://b.shop.cn/?a=1&b=2';\n");
}

TEST(Apply, InverseRestoresTheBytes) {
  Tree t;
  const std::string dart = "// \xE6\x8E\xA5\xE5\x8F\xA3\r\nconst a = '" + A + "';\r\nconst b = \"" + A +
                           "/v1\";\r\n  baseUrl:\r\n    '" + A + "/v2',";
  const std::string json = "{\n  \"server\": \"" + A + "\"\n}\n";
  t.file("lib/a.dart", dart);
  t.file("assets/app.json", json);
  std::vector<Change> changes = {{"lib/a.dart", 2, A, B},
                                 {"lib/a.dart", 3, A + "/v1", B + "/v1"},
                                 {"lib/a.dart", 1, A + "/v2", "ws://10.0.2.2:8080"},  // found by search
                                 {"assets/app.json", 2, A, "http://192.168.1.20:8080"}};
  auto r = t.apply(changes);
  ASSERT_TRUE(r) << r.error();
  // Summaries are listed by file order, so assets/app.json comes first even though it is last in
  // the list.
  EXPECT_EQ((*r)[0], "assets/app.json:2  " + A + " → http://192.168.1.20:8080");
  EXPECT_EQ((*r)[3], "lib/a.dart:5  " + A + "/v2 → ws://10.0.2.2:8080");
  EXPECT_NE(t.text("lib/a.dart"), dart);
  auto back = t.apply(Change::inverse(changes));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(t.text("lib/a.dart"), dart);
  EXPECT_EQ(t.text("assets/app.json"), json);
}

TEST(Apply, FileThatCannotBeReadOrWritten) {
  Tree t;
  // A byte that is not valid UTF-8 makes the read fail, and the file is left as it was.
  t.file("lib/latin1.dart", "// caf\xE9\nconst a = '" + A + "';\n");
  auto r = t.apply({{"lib/latin1.dart", 2, A, B}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取失败 " + (t.dir / "lib/latin1.dart").string() + ": 不是有效的 UTF-8 文本");
  EXPECT_EQ(t.text("lib/latin1.dart"), "// caf\xE9\nconst a = '" + A + "';\n");

  // A directory under a file's name also fails as a read error; only the start of the message is
  // fixed.
  fs::create_directories(t.dir / "lib/dir.dart");
  auto dir = t.apply({{"lib/dir.dart", 1, A, B}});
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().starts_with("读取失败 " + (t.dir / "lib/dir.dart").string() + ": ")) << dir.error();

  // A file-size limit makes the write fail, for root too; the file stays whole.
  const std::string big = "const a = '" + A + "';\n" + std::string(4096, '/') + "\n";
  t.file("lib/big.dart", big);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // With SIGXFSZ ignored, writing past the limit makes the write call fail instead of killing the
  // test process.
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // 1024 bytes is below the size of big, which holds more than 4096 bytes, so the rewrite cannot
  // finish.
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit and the signal are put back before any ASSERT, so an early return cannot leave them
  // in force.
  auto full = t.apply({{"lib/big.dart", 1, A, B}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, prev);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("写入失败 " + (t.dir / "lib/big.dart").string() + ": "))
      << full.error();
  // The failed write leaves the original contents in place, not a truncated file.
  EXPECT_EQ(t.text("lib/big.dart"), big);
}

// The restore undoes what the apply wrote, at the lines it changed, each file
// on its own: a file changed since, where the address is no longer found,
// keeps no other file switched and is given with what to put back by hand.
TEST(Restore, PutsBackEachWrittenFileOnItsOwn) {
  Tree t;
  const std::string c = "https://c.shop.cn", d = "https://d.shop.cn";
  t.file("lib/a.dart", "x\nconst a = '" + A + "';\n");
  t.file("lib/b.dart", "const b = '" + c + "';\n");
  t.file("lib/gone.dart", "nothing here\n");
  std::vector<Change> written;
  auto r = endpoints::apply(
      t.dir.path(), {{"lib/a.dart", 0, A, B}, {"lib/b.dart", 1, c, d}, {"lib/gone.dart", 1, A, B}}, &written);
  ASSERT_FALSE(r);  // the last file holds no address: it is not written, nor in `written`
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(show(written[0]), "lib/a.dart|2|" + A + "|" + B);  // the line found, not the one asked for
  EXPECT_EQ(show(written[1]), "lib/b.dart|1|" + c + "|" + d);

  t.file("lib/a.dart", "edited by hand\n");
  auto left = endpoints::restore(t.dir.path(), written);
  ASSERT_EQ(left.size(), 1u);
  // Each leftover gives the message for one file, plus summary lines for the changes to redo by
  // hand.
  EXPECT_EQ(left[0].message, "lib/a.dart 里找不到 " + B + "（文件可能已被修改，请重新扫描）");
  EXPECT_EQ(left[0].by_hand, std::vector<std::string>{"lib/a.dart:2  " + B + " → " + A});
  // b.dart is restored even though a.dart could not be, because each file is handled on its own.
  EXPECT_EQ(t.text("lib/b.dart"), "const b = '" + c + "';\n");
  EXPECT_TRUE(endpoints::restore(t.dir.path(), {}).empty());
}

}  // namespace
