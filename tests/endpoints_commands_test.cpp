#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "util/json.h"

namespace {

using test::Bridge;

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
  EXPECT_EQ(
      *r, R"([{"file":"lib/api.dart","line":2,"name":"baseUrl","value":"https://shop.cn/api","kind":"dart",)"
          R"("likely":true,"snippet":"static const baseUrl = 'https://shop.cn/api';"}])");

  test::write_text(dir / "lib/api.dart", "class Api {}\n");
  EXPECT_EQ(b.call("scan_endpoints", args(dir.path().string())), "[]");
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

TEST(EndpointCommands, InvalidArguments) {
  struct Case {
    std::string command, args, message;
  };
  const std::string path = R"("path":"/nowhere")";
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
