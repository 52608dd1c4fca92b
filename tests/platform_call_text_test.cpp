// The text of a page call, read argument by argument.
#include <gtest/gtest.h>

#include "platform/call_text.h"

namespace {

using util::json::Json;

// nested(n) gives n opening brackets and then n closing ones, so nested(2) is "[[]]", an array n
// levels deep. 65 is one level past the 64-level bound the reader reports, and 100000 is far past
// it.
std::string nested(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(CallText, ReadsNameIdAndEachArgument) {
  // The args object hides brackets, commas and quotes inside strings ("/p/\"a\",}" and "]}"), so
  // the split into arguments must track string state. "bad" holds a lone high surrogate and "deep"
  // nests 65 levels; both land in unreadable while path, prefs and n still parse.
  auto c = platform::read_call(
      R"( {"id": 7, "cmd": "save_project_prefs", "args": {"path": "/p/\"a\",}", "prefs": {"k": [1, {"x": "]}"}]},)"
      R"( "bad": "\ud800", "deep": )" + nested(65) + R"(, "n": -1.5e3 } } )");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->cmd, "save_project_prefs");
  EXPECT_EQ(c->id, 7u);
  // The test expects -1.5e3 in the call to compare equal to -1500 here.
  EXPECT_EQ(c->args.values, Json::parse(R"({"path": "/p/\"a\",}", "prefs": {"k": [1, {"x": "]}"}]}, "n": -1500})"));
  ASSERT_EQ(c->args.unreadable.size(), 2u);
  EXPECT_TRUE(c->args.unreadable.at("bad").find("surrogate") != std::string::npos) << c->args.unreadable.at("bad");
  EXPECT_EQ(c->args.unreadable.at("deep"), "nested deeper than 64 levels");
}

TEST(CallText, ArgumentsOfEveryShape) {
  struct Case {
    std::string text;
    Json values;
    // The keys expected in unreadable, in the order the reader's map yields them.
    std::vector<std::string> unreadable;
  } cases[] = {
      {R"({"cmd":"x"})", Json::object(), {}},
      {R"({"cmd":"x","args":null})", Json::object(), {}},
      {R"({"cmd":"x","args":{}})", Json::object(), {}},
      {R"({"args":{"a":1},"cmd":"x"})", {{"a", 1}}, {}},
      // The last of a key given twice counts, readable or not.
      {R"({"cmd":"x","args":{"a":1,"a":"\udc00"}})", Json::object(), {"a"}},
      {R"({"cmd":"x","args":{"a":"\udc00","a":2}})", {{"a", 2}}, {}},
      // A value that is not JSON fails only its own key.
      {R"({"cmd":"x","args":{"a":[1,],"b":tru,"c":true}})", {{"c", true}}, {"a", "b"}},
      // Nesting far past the bound is split in one pass and refused.
      {R"({"cmd":"x","args":{"a":)" + nested(100000) + R"(,"b":[[1]]}})", {{"b", {{1}}}}, {"a"}},
      // A surrogate pair is one character.
      {R"({"cmd":"x","args":{"a":"\ud83d\ude00"}})", {{"a", "😀"}}, {}},
  };
  for (const Case& c : cases) {
    auto r = platform::read_call(c.text);
    ASSERT_TRUE(r) << c.text.substr(0, 80) << ": " << r.error();
    EXPECT_EQ(r->cmd, "x");
    // None of these calls gives an id, so id is expected to be empty.
    EXPECT_FALSE(r->id);
    EXPECT_EQ(r->args.values, c.values) << c.text.substr(0, 80);
    std::vector<std::string> keys;
    // Only the keys are compared here; the reasons are checked in the first test.
    for (auto& [k, why] : r->args.unreadable) keys.push_back(k);
    EXPECT_EQ(keys, c.unreadable) << c.text.substr(0, 80);
  }
}

// Whole-call failures: text that is not one object, a missing or non-string cmd, args that are not
// an object, broken args syntax, and an id that is negative, fractional or a string. Unlike a bad
// value inside args, which fails only its key, an unclosed args object such as {"a":[1} fails the
// whole call.
TEST(CallText, RefusesWhatIsNoCall) {
  for (std::string text : {
           "", "null", "[]", R"("get_settings")", "{", R"({"cmd":"x")", R"({"cmd":"x"} x)", R"({"args":{}})",
           R"({"cmd":1})", R"({"cmd":"\ud800"})", R"({"cmd":"x","args":[]})", R"({"cmd":"x","args":"a"})",
           R"({"cmd":"x","args":{"a"}})", R"({"cmd":"x","args":{"a":}})", R"({"cmd":"x","args":{a:1}})",
           R"({"cmd":"x","id":-1})", R"({"cmd":"x","id":1.5})", R"({"cmd":"x","id":"1"})", R"({"cmd":"x",})",
           R"({"cmd":"x","args":{"a":[1})",
       }) {
    auto r = platform::read_call(text);
    ASSERT_FALSE(r) << text;
    // Every refused text gets this one message.
    EXPECT_EQ(r.error(), "a call needs {cmd, args}") << text;
  }
}

}  // namespace
