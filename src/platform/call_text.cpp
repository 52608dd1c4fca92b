/*
 * Reads a call's text in two steps: Splitter cuts an object's text into decoded keys and raw value
 * slices, and each slice is then parsed alone, so a bad value fails only its own key. read_call
 * reads args through read_arguments and parses cmd and id itself; it ignores other keys.
 */
#include "platform/call_text.h"

#include <utility>
#include <vector>

namespace platform {

namespace {

using util::json::Json;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits the text of one JSON object into its keys and the text of each
// value, without reading the values. Brackets are counted, not followed, so
// any depth is split in one pass; a value whose brackets do not match is
// caught when that value is read.
class Splitter {
 public:
  explicit Splitter(std::string_view text) : t_(text) {}

  Result<std::vector<std::pair<std::string, std::string_view>>> members() {
    std::vector<std::pair<std::string, std::string_view>> out;
    skip();
    if (!take('{')) return fail("not an object");
    skip();
    if (take('}')) return end(std::move(out));
    for (;;) {
      skip();
      std::size_t from = i_;
      if (!take('"') || !string_rest()) return fail("a key is not text");
      auto key = util::json::parse(t_.substr(from, i_ - from));
      if (!key || !key->is_string()) return fail("a key is not text");
      skip();
      if (!take(':')) return fail("a key has no value");
      skip();
      std::size_t start = i_;
      // For {"a": [1, {"b": 2}] , "c": 3}, value() counts the brackets up to level 2, passes the
      // inner comma and stops at the comma after ], leaving the slice [1, {"b": 2}] once the
      // trailing blank is trimmed.
      value();
      std::size_t stop = i_;
      while (stop > start && blank(t_[stop - 1])) --stop;
      if (stop == start) return fail("a key has no value");
      out.emplace_back(key->get<std::string>(), t_.substr(start, stop - start));
      if (take(',')) continue;
      if (take('}')) return end(std::move(out));
      return fail("not an object");
    }
  }

 private:
  void skip() {
    while (i_ < t_.size() && blank(t_[i_])) ++i_;
  }
  bool take(char c) {
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  // After an opening quote: through the closing one.
  bool string_rest() {
    for (; i_ < t_.size(); ++i_) {
      // A backslash skips the next character, so an escaped quote does not close the string.
      if (t_[i_] == '\\') ++i_;
      else if (t_[i_] == '"') return ++i_, true;
    }
    return false;
  }
  // Up to the ',' or '}' that ends the value at this object's level.
  void value() {
    std::size_t level = 0;
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == '"') {
        ++i_;
        // An unclosed string runs to the end of the text; members then finds neither ',' nor '}'
        // and fails with "not an object".
        if (!string_rest()) return;
        continue;
      }
      if (c == '{' || c == '[') ++level;
      else if (c == '}' || c == ']') {
        if (level == 0) return;
        --level;
      } else if (c == ',' && level == 0) {
        return;
      }
      ++i_;
    }
  }
  Result<std::vector<std::pair<std::string, std::string_view>>> end(
      std::vector<std::pair<std::string, std::string_view>> out) {
    skip();
    if (i_ != t_.size()) return fail("text after the object");
    return out;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

Result<Arguments> read_arguments(std::string_view text) {
  auto members = Splitter(text).members();
  if (!members) return std::unexpected(members.error());
  Arguments args;
  for (auto& [key, value] : *members) {
    auto v = util::json::parse(value);
    if (v) {
      // A repeated key keeps its last value and leaves the key in only one of the two maps.
      args.unreadable.erase(key);
      args.values[key] = std::move(*v);
    } else {
      args.values.erase(key);
      args.unreadable[key] = v.error();
    }
  }
  return args;
}

Result<CallText> read_call(std::string_view text) {
  auto envelope = Splitter(text).members();
  if (!envelope) return fail("a call needs {cmd, args}");
  CallText call;
  bool named = false;
  for (auto& [key, value] : *envelope) {
    if (key == "args") {
      // Only the exact text null (blanks around it are dropped) stands for no arguments; any other
      // text that is not an object fails the call.
      if (value == "null") {
        call.args = {};
        continue;
      }
      auto args = read_arguments(value);
      if (!args) return fail("a call needs {cmd, args}");
      call.args = std::move(*args);
    } else if (key == "cmd" || key == "id") {
      auto v = util::json::parse(value);
      if (key == "cmd") {
        if (!v || !v->is_string()) return fail("a call needs {cmd, args}");
        call.cmd = v->get<std::string>();
        named = true;
      } else {
        // An id must be a non-negative integer; a repeated cmd or id keeps the last one.
        if (!v || !v->is_number_unsigned()) return fail("a call needs {cmd, args}");
        call.id = v->get<std::uint64_t>();
      }
    }
  }
  if (!named) return fail("a call needs {cmd, args}");
  return call;
}

}  // namespace platform
