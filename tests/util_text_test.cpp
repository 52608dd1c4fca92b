#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <optional>

#include "support/harness.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/text.h"

namespace {

TEST(LossyUtf8, ReplacesInvalidSequences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"中文", "中文"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},             // a cut sequence is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are invalid
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::lossy_utf8(c.in), c.want);
}

TEST(Trim, UnicodeWhitespace) {
  EXPECT_EQ(util::trim("\u3000 a b\t\n"), "a b");
  EXPECT_EQ(util::trim_end("  x  "), "  x");
  EXPECT_EQ(util::trim_start("  x  "), "x  ");
  EXPECT_EQ(util::trim(" \u00a0 "), "");
}

// Walking back from the end gives what the forward walk gives, for every
// kind of white space and for code points of every length before it.
TEST(Trim, FromTheEndOfUtf8AsFromTheStart) {
  const std::string cases[] = {
      "", " ", "x", "中文", "a\u3000", "é\u00a0\u0085", "\U0001F600 \t\r\n", "\u2028\u2029\u202f\u205f",
      "\u2000x\u200a", "x\u1680", "\u200b", "\U0001F600", "\xEF\xBF\xBD ", "   ", "a\v\f",
  };
  for (const auto& c : cases) EXPECT_EQ(util::trim_end_utf8(c), util::trim_end(c)) << c;
}

// Bytes that are not UTF-8 are trimmed as their decoded text would be: the
// U+FFFD of a cut or stray sequence is no white space, even where the bytes
// before it would read as one if the sequence were taken whole.
TEST(Trim, FromTheEndOfBytesThatAreNotUtf8AsOfTheirDecodedText) {
  // Cut and stray sequences, an ideographic space cut (E3 80), U+2000 with a
  // stray byte after it (E2 80 80 80), a surrogate (ED A0 80).
  const std::string cases[] = {
      "a \xff",
      "a \xe4\xb8",
      "a\xe3\x80",
      "a\xc2",
      "\xe2\x80\x80\x80",
      "\x80 ",
      " \x80\x80\x80\x80",
      "\xc2\xa0\xa0",
      "\xed\xa0\x80 \t",
      "\xe2\x80\x80\x80 ",
      "\xe3\x80\x80\xe3\x80",
      "\xf0\x9f\x98 \xc2\xa0",
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::lossy_utf8(util::trim_end_utf8(c)), util::trim_end(util::lossy_utf8(c))) << c;
}

// Text written straight as a JSON string is what the JSON writer writes.
// Each pair in order: the first sorts strictly before the second.
TEST(Utf8HeadAndTail, CutBetweenCharacters) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view head, tail;
  } cases[] = {
      {"abc", 3, "abc", "abc"},
      {"abcd", 3, "abc", "bcd"},
      {"", 0, "", ""},
      {"ab", 0, "", ""},
      // "日" is three bytes: a cut inside it leaves it out.
      {"a日b", 2, "a", "b"},
      {"a日b", 3, "a", "b"},
      {"a日b", 4, "a日", "日b"},
      {"日日", 5, "日", "日"},
      {"\U0001F600x", 3, "", "x"},  // four bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.limit));
    EXPECT_EQ(util::utf8_head(c.text, c.limit), c.head);
    EXPECT_EQ(util::utf8_tail(c.text, c.limit), c.tail);
  }
}

TEST(VersionLess, NumbersByValueTheRestByBytes) {
  struct Case {
    std::string lower, higher;
  } cases[] = {
      {"17.0.9", "17.0.13"},
      {"jdk-17.0.9+9", "jdk-17.0.13+11"},
      {"OpenJDK17U-jdk_x64_linux_hotspot_17.0.9_9.tar.gz",
       "OpenJDK17U-jdk_x64_linux_hotspot_17.0.13_11.tar.gz"},
      {"jdk-17.0.13+7", "jdk-17.0.13+11"},  // the build after "+"
      {"17.0", "17.0.1"},                   // a text after its own prefix
      {"", "0"},
      {"17.0.9", "17.0.9-ea"},  // a tail that is no number goes by bytes
      {"jdk-17.0.13+11", "jdk-17.0.13+11-jre"},
      {"17.0.9", "17.0.010"},  // leading zeros do not make a number bigger
      {"17.0.01", "17.0.1"},   // equal numbers: byte order breaks the tie
      {"temurin-17.jdk", "zulu-21.jdk"},
      {"a-", "a9"},  // a digit against another byte: by bytes
      {"a9", "aa"},
      {"z", "\xC3\xA9"},                                      // bytes are unsigned
      {"1.99999999999999999999", "1.100000000000000000000"},  // past 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(util::version_less(c.lower, c.higher)) << c.lower << " < " << c.higher;
    EXPECT_FALSE(util::version_less(c.higher, c.lower)) << c.higher << " < " << c.lower;
  }
  for (const char* same : {"", "17.0.13", "jdk-17.0.13+11"}) EXPECT_FALSE(util::version_less(same, same));

  std::vector<std::string> names = {"jdk-17.0.13+11", "jdk-17.0.9+9", "jdk-17.0.13+7", "jdk-17",
                                    "jdk-17.0.10+7"};
  std::ranges::sort(names, util::version_less);
  EXPECT_EQ(names, (std::vector<std::string>{"jdk-17", "jdk-17.0.9+9", "jdk-17.0.10+7", "jdk-17.0.13+7",
                                             "jdk-17.0.13+11"}));
}

TEST(AppendString, EscapesAsDump) {
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {
      "", "plain", "\"quoted\" \\ back", every_control, "\x7f del", "中文 \U0001F600", "\xEF\xBF\xBD",
      "</script>", "tab\tend\n",
  };
  for (const auto& c : cases) {
    std::string out = "x";
    util::json::append_string(out, c);
    EXPECT_EQ(out, "x" + util::json::dump(util::json::Json(c))) << c;
  }
}

// The compact writer writes what nlohmann's own dump writes, byte for byte,
// records in their key order, text that is not UTF-8 with its replacements.
TEST(Dump, AsTheLibraryWritesIt) {
  using util::json::Json;
  using util::json::Record;
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const Json values[] = {
      nullptr, true, false, 0, -7, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(), 0.1, -0.0, 1e300, 2.5e-8, std::nan(""),
      "", "中文 \U0001F600", every_control, "a\xff" "b", "\xe4\xb8", std::string(100000, 'x') + "\"",
      Json::array(), Json::object(), Json::array({1, "two", nullptr, Json::object()}),
      Json{{"b", 1}, {"a", {{"\xff", "\xff"}, {"list", {1.5, true}}}}}, Json::binary({1, 2, 3}),
  };
  for (const Json& v : values)
    EXPECT_EQ(util::json::dump(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << v.type_name();
  Record r = Record::object();
  r["z"] = "中";
  r["a"] = Record::array({Record::object(), nullptr});
  r["m"] = Record{{"y", 1}, {"b", "\x80"}};
  EXPECT_EQ(util::json::dump(r), r.dump(-1, ' ', false, Record::error_handler_t::replace));
}

// Printable ASCII alone comes out, and reading it back gives the text.
TEST(AppendAsciiString, ReadsBackAsTheText) {
  std::string every_control;
  for (char c = 1; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {
      "", "plain", "\"quoted\" \\ back", every_control, std::string(1, '\0'), "\x7f del", "中文",
      "\U0001F600 beyond the plane", "\u2028\u2029", "©", std::string(13, 'a') + "é" + std::string(13, 'b'),
  };
  for (const auto& c : cases)
    for (std::size_t at = 0; at <= 9; ++at) {
      std::string text = std::string(at, ' ') + c + std::string(9 - at, ' ');
      std::string out;
      util::json::append_ascii_string(out, text);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b >= 0x20 && b < 0x80; }))
          << out;
      auto back = util::json::parse(out);
      ASSERT_TRUE(back) << out;
      EXPECT_EQ(back->get<std::string>(), text) << out;
    }
}

// The walks that look at eight bytes at a time: a byte that matters at every
// place of a text longer than two words, ASCII before and after it.
TEST(WordAtATime, FindsWhatMattersAtEveryPlace) {
  struct Mark {
    std::string bytes, decoded;
  } marks[] = {
      {"\"", "\""}, {"\\", "\\"}, {"\n", "\n"}, {std::string(1, '\0'), std::string(1, '\0')}, {"\x1f", "\x1f"},
      {"\x7f", "\x7f"}, {"中", "中"}, {"\xff", "\xEF\xBF\xBD"}, {"\xe4\xb8", "\xEF\xBF\xBD"},
  };
  for (const auto& m : marks)
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string a(at, 'a'), b(20 - at, 'b');
      std::string text = a + m.bytes + b;
      EXPECT_EQ(util::is_utf8(text), m.bytes == m.decoded) << at;
      EXPECT_EQ(util::lossy_utf8(text), a + m.decoded + b) << at;
      std::string out;
      util::json::append_string(out, a + m.decoded + b);
      EXPECT_EQ(out, util::json::dump(util::json::Json(a + m.decoded + b))) << at;
    }
}

// The JSON string walk looks at sixteen bytes at a time: a byte that
// matters, or a sequence straddling a window's edge, at every place of a
// text three windows long; bytes that are not UTF-8 come out replaced.
TEST(AppendString, EscapesAndReplacesAtEveryPlaceOfItsWindows) {
  const std::string marks[] = {
      "\"", "\\",         "\r",   std::string(1, '\0'), "\x1f",         "\x7f",         "\xc3\xa9",
      "中", "\U0001F600", "\xff", "\xe4\xb8",           "\xed\xa0\x80", "\xf0\x9f\x98", "\xc3\xa9\x80",
  };
  for (const auto& m : marks)
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string text = std::string(at, 'a') + m + std::string(44 - at, 'b');
      std::string out;
      util::json::append_string(out, text);
      EXPECT_EQ(out, util::json::dump(util::json::Json(util::lossy_utf8(text)))) << at;
    }
}

TEST(Regex, UnicodeClassesAndDollarAtEndOnly) {
  util::Regex ws(R"(^\s+$)");
  EXPECT_EQ(ws.is_match("\u3000 "), true);
  EXPECT_EQ(util::Regex("^a$").is_match("a\n"), false);  // `$` does not match before a final line feed
  util::Regex d(R"(\d+)");
  EXPECT_EQ(d.find("x٣4").value()->text(), "٣4");
  util::Regex m(R"((?m)^b$)");
  EXPECT_EQ(m.is_match("a\nb\nc"), true);
}

TEST(Regex, FindAllStepsOverEmptyMatches) {
  util::Regex r("a*");
  std::vector<std::string> got;
  auto found = r.find_all("baab");
  ASSERT_TRUE(found) << found.error();
  for (const auto& m : *found) got.emplace_back(m.text());
  EXPECT_EQ(got, (std::vector<std::string>{"", "aa", "", ""}));
  util::Regex lazy(R"(__V__([A-Z]+)=(.*?)__V__)");
  auto all = lazy.find_all("__V__A=1__V__ __V__B=__V__").value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(2), "1");
  EXPECT_EQ(all[1].group(1), "B");
  EXPECT_EQ(all[1].group(2), "");
}

TEST(Regex, ReplacementIsLiteral) {
  util::Regex r(R"(name: (\S+))");
  EXPECT_EQ(r.replace("name: old", "name: $1 \\0 &"), "name: $1 \\0 &");
  EXPECT_EQ(r.replace_with("name: a\nname: b", [](const util::Match& m) { return "<" + std::string(m.group(1)) + ">"; }, true),
            "<a>\n<b>");
  EXPECT_EQ(util::Regex(util::Regex::escape("a.b$(c)[d]")).find("xa.b$(c)[d]y").value()->start(), 1u);
  EXPECT_EQ(util::Regex(util::Regex::escape("a.b")).is_match("axb"), false);
}

TEST(Regex, UnsetGroups) {
  util::Regex r("(a)|(b)");
  auto m = r.find("b").value();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->matched(1));
  EXPECT_TRUE(m->matched(2));
  EXPECT_EQ(m->group(1), "");
}

template <class T>
std::string failure(const Result<T>& r) {
  return r ? "(no failure)" : r.error();
}

// A search that PCRE2 gives up on fails with PCRE2's message, however it is
// asked for, and never reads as no match; matches found before it are no
// answer either. The pattern runs as JIT code: only that has a stack to
// exhaust (PCRE2's interpreter matches this subject), and the JIT code keeps
// to the lowered match limit.
TEST(Regex, SearchesThatGiveUpFail) {
  const util::Regex r("(a|b)*c");
  EXPECT_EQ(failure(r.find(std::string(1'000'000, 'a') + "c")), "JIT stack limit reached");

  // One match, then a stretch that costs PCRE2 a step per "a" from each
  // start; within its own limit it finds the second "c".
  const std::string subject = "c " + std::string(200, 'a') + "!c";
  ASSERT_EQ(r.find_all(subject).value().size(), 2u);
  test::ScopedMatchLimit low(100);
  const std::string limit = "match limit exceeded";
  int seen = 0;
  auto count = [&](const util::Match&) {
    ++seen;
    return true;
  };
  EXPECT_EQ(failure(r.for_each(subject, count)), limit);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(failure(r.find(subject, 1)), limit);
  EXPECT_EQ(failure(r.is_match(subject.substr(1))), limit);
  EXPECT_EQ(failure(r.find_all(subject)), limit);
  EXPECT_EQ(failure(r.replace(subject.substr(1), "-")), limit);
  EXPECT_EQ(failure(r.replace_all(subject, "-")), limit);
  EXPECT_EQ(failure(r.replace_with(subject, [](const util::Match&) { return "-"; }, true)), limit);
  EXPECT_EQ(failure(r.accepts("a!c")), "(no failure)");
  EXPECT_EQ(failure(r.accepts(subject.substr(2))), "无法检查「" + subject.substr(2) + "」: " + limit);
  // A start past the end is no "no match" either.
  EXPECT_EQ(failure(r.find("c", 2)), "bad offset value");
}

// The limit holds for every thread's searches: one that searched before it
// was lowered, and one started after.
TEST(Regex, MatchLimitReachesEveryThread) {
  const util::Regex r("(a|b)*c");
  const std::string subject = std::string(200, 'a') + "!c";
  std::promise<bool> searched;
  std::promise<void> lowered;
  std::future<std::string> before = std::async(std::launch::async, [&, go = lowered.get_future()]() mutable {
    searched.set_value(r.is_match(subject).value_or(false));
    go.wait();
    return failure(r.is_match(subject));
  });
  EXPECT_TRUE(searched.get_future().get());
  test::ScopedMatchLimit low(100);
  lowered.set_value();
  EXPECT_EQ(before.get(), "match limit exceeded");
  EXPECT_EQ(std::async(std::launch::async, [&] { return failure(r.is_match(subject)); }).get(),
            "match limit exceeded");
  // A thread's first search under the lowest limit.
  test::ScopedMatchLimit none(0);
  EXPECT_EQ(std::async(std::launch::async, [&] { return failure(r.is_match(subject)); }).get(),
            "match limit exceeded");
}

struct Point {
  std::string name;
  std::uint16_t port = 0;
  std::vector<std::string> tags;
};

Status read(const util::json::Json& j, Point& p) {
  return util::json::RecordReader(j, "Point").field("name", p.name).field("port", p.port).field("tags", p.tags).done();
}

struct Strict {
  std::string a, b;
};

Status read(const util::json::Json& j, Strict& s) {
  return util::json::RecordReader(j, "Strict", true).field("a", s.a).field("b", s.b).done();
}

TEST(RecordReader, Rules) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({})", nullptr},
      {R"({"name":"x","port":22,"extra":true})", nullptr},
      {R"(["x", 22])", nullptr},
      {R"(["x", 22, [], 4])", "invalid length 4, expected struct Point with 3 elements"},
      {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Point"},
  };
  for (const auto& c : cases) {
    Point p;
    auto s = read(util::json::Json::parse(c.json), p);
    if (c.error) {
      ASSERT_FALSE(s) << c.json;
      EXPECT_EQ(s.error(), c.error);
    } else {
      EXPECT_TRUE(s) << c.json << ": " << s.error();
    }
  }
  Strict st;
  EXPECT_EQ(read(util::json::Json::parse(R"({"a":"x"})"), st).error(), "missing field `b`");
  EXPECT_EQ(read(util::json::Json::parse(R"(["x"])"), st).error(), "invalid length 1, expected struct Strict with 2 elements");
}

TEST(ParseStrict, DuplicateKeysAnywhere) {
  EXPECT_TRUE(util::json::parse_strict(R"({"a":{"b":1},"c":{"b":2}})"));
  EXPECT_FALSE(util::json::parse_strict(R"({"a":{"b":1,"b":2}})"));
  EXPECT_FALSE(util::json::parse_strict(R"({"a":1,"a":1})"));
  EXPECT_FALSE(util::json::parse_strict(R"({"a":1} x)"));
}

TEST(Parse, NestingIsBoundedBeforeParsing) {
  auto nested = [](std::size_t n, std::string_view inner = "") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i % 2 ? "{\"k\":" : "[";
    s += inner.empty() ? "1" : inner;
    for (std::size_t i = n; i-- > 0;) s += i % 2 ? "}" : "]";
    return s;
  };
  using util::json::kMaxDepth;
  EXPECT_EQ(util::json::depth(*util::json::parse(nested(kMaxDepth))), kMaxDepth);
  EXPECT_EQ(util::json::depth(*util::json::parse_strict(nested(kMaxDepth))), kMaxDepth);
  for (std::size_t n : {kMaxDepth + 1, std::size_t{100000}}) {
    EXPECT_EQ(util::json::parse(nested(n)).error(), "nested deeper than 64 levels") << n;
    EXPECT_EQ(util::json::parse_strict(nested(n)).error(), "nested deeper than 64 levels") << n;
  }
  // Brackets inside strings (escaped quotes included) are text, not nesting.
  EXPECT_TRUE(util::json::parse(nested(3, R"("\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[")")));
  EXPECT_EQ(util::json::parse(nested(10), 5).error(), "nested deeper than 5 levels");
  EXPECT_EQ(util::json::depth(util::json::Json(3)), 0u);
}

TEST(TextAt, FindsTheTextThatParseWouldHoldThere) {
  const util::json::Step path[] = {"a", std::size_t{1}, "b"};
  struct Case {
    std::string_view json;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"a":[0,{"b":"x"}]})", "x"},
      {R"({"a":[0,{"b":"x"},{"b":"y"}]})", "x"},
      {R"({"a":[{"b":"no"},{"c":[{"b":"no"}],"d":{"b":"no"},"b":"x"}]})", "x"},
      {R"({"a":[0,{"b":"\u65e5\n"}]})", "日\n"},
      {R"({"a":[0,{"b":""}]})", ""},
      // A key given twice: the last one counts, at every step.
      {R"({"a":[0,{"b":"x","b":"y"}]})", "y"},
      {R"({"a":[0,{"b":"x","b":5}]})", std::nullopt},
      {R"({"a":[0,{"b":"x"}],"a":[0,{}]})", std::nullopt},
      {R"({"a":[0,{}],"a":[0,{"b":"x"}]})", "x"},
      // No text there.
      {R"({"a":[{"b":"x"}]})", std::nullopt},
      {R"({"a":{"1":{"b":"x"}}})", std::nullopt},
      {R"({"a":[0,{"b":{"s":"x"}}]})", std::nullopt},
      {R"({"a":[0,{"b":null}]})", std::nullopt},
      {R"({"z":{"a":[0,{"b":"x"}]}})", std::nullopt},
      {R"([{"a":[0,{"b":"x"}]}])", std::nullopt},
      {R"("x")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = util::json::text_at(c.json, path);
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.text) << c.json;
  }
  // Failures as parse gives them.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  for (std::string_view bad : {R"({"a":[0,{"b":"x"}])", R"({"a":[0,{"b":"x"}]} x)", "", "\"\xFF\"", deep.c_str()}) {
    auto r = util::json::text_at(bad, path);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), util::json::parse(bad).error());
  }
}

}  // namespace
