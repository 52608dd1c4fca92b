/*
 * Drives the scan_endpoints and apply_endpoints commands through test::Bridge, passing JSON
 * argument text and comparing answers as JSON text or error strings. args builds the argument
 * object from a path and optional extra members. Tests cover the shape of the scan answer, the
 * apply summaries, file names containing backslashes, and the message for each kind of bad
 * argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "util/json.h"

namespace {

using test::Bridge;

// rest is a list of JSON members without braces. The closing brace of the dumped object is cut
// off, and the extra members are added before it. For example, args("/p", "\"x\":1") gives
// {"path":"/p","x":1}.
std::string args(const std::string& path, const std::string& rest = "") {
  util::json::Json j = {{"path", path}};
  std::string text = util::json::dump(j);
  if (!rest.empty()) text = text.substr(0, text.size() - 1) + "," + rest + "}";
  return text;
}

TEST(EndpointCommands, ScanAnswersEndpointsInKeyOrder) {
  test::TempDir dir;
  test::write_text(dir / "pubspec.yaml", "name: shop\n");
  test::write_text(dir / "lib/api.dart", "class Api {\n  static const baseUrl = 'https://shop.cn/api';\n}\n");
  Bridge b;
  auto r = b.call("scan_endpoints", args(dir.path().string()));
  ASSERT_TRUE(r) << r.error();
  // Keys come in a fixed order, file, line, name, value, kind, likely, snippet, and the snippet is
  // the trimmed source line.
  EXPECT_EQ(
      *r, R"([{"file":"lib/api.dart","line":2,"name":"baseUrl","value":"https://shop.cn/api","kind":"dart",)"
          R"("likely":true,"snippet":"static const baseUrl = 'https://shop.cn/api';"}])");

  test::write_text(dir / "lib/api.dart", "class Api {}\n");
  EXPECT_EQ(b.call("scan_endpoints", args(dir.path().string())), "[]");
  // lib has no pubspec.yaml, so the scan refuses it as not a Flutter project.
  auto not_flutter = b.call("scan_endpoints", args((dir / "lib").string()));
  ASSERT_FALSE(not_flutter);
  EXPECT_EQ(not_flutter.error(), "不是 Flutter 项目");
}

TEST(EndpointCommands, ApplyAnswersSummaryLines) {
  test::TempDir dir;
  test::write_text(dir / "lib/api.dart", "const api = 'https://a.shop.cn';\n");
  Bridge b;
  auto r = b.call(
      "apply_endpoints",
      args(dir.path().string(), R"("changes":[["lib/api.dart",1,"https://a.shop.cn","https://b.shop.cn"]])"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"(["lib/api.dart:1  https://a.shop.cn → https://b.shop.cn"])");
  EXPECT_EQ(test::read_text(dir / "lib/api.dart"), "const api = 'https://b.shop.cn';\n");
}

// A backslash is an ordinary character of a file name here: the scan names
// the file as it is, and the apply of what it found rewrites that file.
TEST(EndpointCommands, NamesWithABackslashScanAndApply) {
  test::TempDir dir;
  const auto root = dir / "back\\slash app";
  test::write_text(root / "pubspec.yaml", "name: shop\n");
  test::write_text(root / "lib/we\\ird.dart", "const baseUrl = 'https://a.shop.cn/api';\n");
  test::write_text(root / "lib/a\\b/c.dart", "const apiHost = 'https://c.shop.cn/api';\n");
  Bridge b;
  auto r = b.call("scan_endpoints", args(root.string()));
  ASSERT_TRUE(r) << r.error();
  auto found = util::json::Json::parse(*r);
  ASSERT_EQ(found.size(), 2u) << *r;
  // Results are sorted by path bytes, so "a\\b" (a) comes before "we\\ird" (w).
  EXPECT_EQ(found[0]["file"], "lib/a\\b/c.dart");
  EXPECT_EQ(found[1]["file"], "lib/we\\ird.dart");

  util::json::Json changes = util::json::Json::array();
  // The scan's own output is fed back as object-form changes, so any backslash in a path must
  // survive the trip unchanged.
  for (const auto& e : found)
    changes.push_back(
        {{"file", e["file"]}, {"line", e["line"]}, {"old", e["value"]}, {"new", "https://new.shop.cn/api"}});
  auto applied = b.call("apply_endpoints", args(root.string(), "\"changes\":" + util::json::dump(changes)));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(test::read_text(root / "lib/we\\ird.dart"), "const baseUrl = 'https://new.shop.cn/api';\n");
  EXPECT_EQ(test::read_text(root / "lib/a\\b/c.dart"), "const apiHost = 'https://new.shop.cn/api';\n");
}

TEST(EndpointCommands, InvalidArguments) {
  struct Case {
    std::string command, args, message;
  };
  const std::string path = R"("path":"/nowhere")";
  // Each message names the bad key and the command, followed by the reader's own message for that
  // value.
  const Case cases[] = {
      {"scan_endpoints", "{}",
       "invalid args `path` for command `scan_endpoints`: command scan_endpoints missing "
       "required key path"},
      {"scan_endpoints", R"({"path":7})",
       "invalid args `path` for command `scan_endpoints`: invalid type: integer `7`, expected a string"},
      {"apply_endpoints", "{" + path + "}",
       "invalid args `changes` for command `apply_endpoints`: command apply_endpoints missing required key "
       "changes"},
      {"apply_endpoints", "{" + path + R"(,"changes":{"file":"a"}})",
       "invalid args `changes` for command `apply_endpoints`: invalid type: map, expected a sequence"},
      {"apply_endpoints", "{" + path + R"(,"changes":[{"line":-3}]})",
       "invalid args `changes` for command `apply_endpoints`: invalid value: integer `-3`, expected u64"},
      {"apply_endpoints", "{" + path + R"(,"changes":[["a",1,"b","c","d"]]})",
       "invalid args `changes` for command `apply_endpoints`: invalid length 5, expected struct Change with "
       "4 "
       "elements"},
      {"apply_endpoints", "{" + path + R"(,"changes":[7]})",
       "invalid args `changes` for command `apply_endpoints`: invalid type: integer `7`, expected struct "
       "Change"},
  };
  Bridge b;
  for (const Case& c : cases) {
    auto r = b.call(c.command, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
