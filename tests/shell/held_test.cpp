// The long strings of answers sent once per page: what the script carries,
// read back the way the page reads it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/shell/held.h"
#include "util/json.h"

namespace {

using platform::shell::gtk::Held;
using util::json::Json;

// The page's end: the slots it keeps, and the value it makes of an answer.
struct Page {
  std::vector<std::optional<std::string>> kept = std::vector<std::optional<std::string>>(Held::kSlots);
  std::size_t fresh = 0, referred = 0;

  static void revive(Json& v, const std::vector<std::string>& strings) {
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      if (!s.empty() && s[0] == '\0') v = strings.at(std::stoul(s.substr(1)));
    } else if (v.is_structured()) {
      for (Json& e : v) revive(e, strings);
    }
  }

  Json take(const std::string& written) {
    Json answer = Json::parse("[" + written + "]");
    Json value = Json::parse(answer[0].get<std::string>());
    if (answer.size() == 1) return value;
    std::vector<std::string> strings;
    for (const Json& cut : answer[1]) {
      std::size_t slot = cut[0];
      if (!cut[1].is_null()) {
        kept.at(slot) = cut[1].get<std::string>();
        ++fresh;
      } else {
        ++referred;
      }
      strings.push_back(kept.at(slot).value());
    }
    revive(value, strings);
    return value;
  }
};

std::string written(Held& held, std::string_view text) {
  std::string script;
  held.write(script, text);
  return script;
}

std::string big(char c, std::size_t n = Held::kLeast) { return std::string(n, c); }

TEST(Held, AnswersReachThePageAsTheyWereAndLongStringsTravelOnce) {
  Json record = {{"name", "二"}, {"icon", "data:image/png;base64," + big('A')}, {"n", 1}};
  const std::string text = util::json::dump(record);
  Held held;
  Page page;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(page.take(written(held, text)) == record);
  EXPECT_EQ(page.fresh, 1u);
  EXPECT_EQ(page.referred, 2u);
  // The second time only the rest of the record crosses.
  EXPECT_LT(written(held, text).size(), 100u);

  // A new page holds nothing: the string comes whole again.
  held.clear();
  Page reloaded;
  EXPECT_TRUE(reloaded.take(written(held, text)) == record);
  EXPECT_EQ(reloaded.fresh, 1u);
}

TEST(Held, CutsOnlyWholeLongStringValues) {
  const std::string tricky = big('x') + "\\\"quoted\\\" \\\\";  // escapes inside, a backslash last
  struct Case {
    const char* what;
    std::string text;
    std::size_t cuts;
  } cases[] = {
      {"short text", R"({"a":"b"})", 0},
      // The bounds count the quotes.
      {"a long string one byte short", util::json::dump(Json(big('s', Held::kLeast - 3))), 0},
      {"a long string as the whole answer", util::json::dump(Json(big('s', Held::kLeast - 2))), 1},
      {"escaped quotes and backslashes inside", "[\"" + tricky + "\", \"" + tricky + "\" ]", 2},
      {"characters past ASCII inside", util::json::dump(Json{big('y') + "二😀"}), 1},
      {"a raw line break inside, which is not JSON", "[\"" + big('r') + "\n\"]", 0},
      {"a long key", "{\"" + big('k') + "\" : 1}", 0},
      {"text holding U+0000", util::json::dump(Json{big('z'), std::string("a\0b", 3)}), 0},
      {"a string past the largest kept", util::json::dump(Json(big('m', Held::kMost))), 0},
      {"a string never closed", "[\"" + big('u'), 0},
  };
  for (const Case& c : cases) {
    Held held;
    std::string script = written(held, c.text);
    Json answer = Json::parse("[" + script + "]");
    EXPECT_EQ(answer.size() == 2 ? answer[1].size() : 0, c.cuts) << c.what;
    // (Compared as booleans: the texts are too long to print.)
    if (c.cuts == 0) EXPECT_TRUE(answer[0] == c.text) << c.what;
    else EXPECT_TRUE(Page().take(script) == Json::parse(c.text)) << c.what;
  }
}

TEST(Held, TheLeastRecentlySentStringGivesUpItsSlot) {
  std::vector<std::string> texts;
  for (char c = 'a'; c < 'a' + char(Held::kSlots) + 1; ++c) texts.push_back(util::json::dump(Json(big(c))));
  Held held;
  Page page;
  // Slots for a..d; a is sent again, so e takes b's slot.
  for (std::size_t i = 0; i < Held::kSlots; ++i) page.take(written(held, texts[i]));
  page.take(written(held, texts[0]));
  page.take(written(held, texts[Held::kSlots]));
  EXPECT_EQ(page.fresh, Held::kSlots + 1);
  for (std::size_t i : {std::size_t(0), Held::kSlots}) EXPECT_TRUE(page.take(written(held, texts[i])) == Json::parse(texts[i]));
  EXPECT_EQ(page.fresh, Held::kSlots + 1);
  EXPECT_TRUE(page.take(written(held, texts[1])) == Json::parse(texts[1]));
  EXPECT_EQ(page.fresh, Held::kSlots + 2);

  // One string twice in an answer: kept by the first cut, referred to by the second.
  Held again;
  Page other;
  Json pair = {big('p'), big('p')};
  EXPECT_TRUE(other.take(written(again, util::json::dump(pair))) == pair);
  EXPECT_EQ(other.fresh, 1u);
  EXPECT_EQ(other.referred, 1u);
}

}  // namespace
