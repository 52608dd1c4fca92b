// JSON records. Free JSON values use `Json` (keys come out sorted); records
// are written as `Record` (keys in declared order). Reading follows one set of
// rules for every record that crosses the page boundary or sits in a file:
// a missing key keeps its default (or fails where every key is required), a
// present key of the wrong type fails the whole record, unknown keys are
// ignored, and an array holding the fields in declared order is accepted.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace util::json {

using Json = nlohmann::json;
using Record = nlohmann::ordered_json;

// How deep arrays and objects may nest in a value read from outside (a file,
// a peer, the page). No real record comes near it; walking deeper values
// recursively (dump, copy, our own walks) could exhaust the stack.
inline constexpr std::size_t kMaxDepth = 64;

// Parses JSON text; a key given twice in one object is an error. Text nested
// deeper than `max_depth` is refused before it is parsed.
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = kMaxDepth);
// Parses JSON text (duplicate keys: the last one wins).
Result<Json> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// One step into a JSON value: an object's key or a list's index.
using Step = std::variant<std::string_view, std::size_t>;

// Reads JSON text for the text that `path` leads to from the top, keeping
// nothing else of the value, so that memory stays near the size of that text
// whatever the value holds. Nothing when the path leads to no text. Read as
// `parse` reads it: the same failures, and of a key given twice the last one
// counts.
Result<std::optional<std::string>> text_at(std::string_view text, std::span<const Step> path,
                                           std::size_t max_depth = kMaxDepth);

// The nesting depth of a value: 0 for a scalar, 1 for a flat array or object.
// Iterative, so any value can be measured.
std::size_t depth(const Json& v);
// The refusal of a value nested deeper than `max_depth`.
std::string too_deep(std::size_t max_depth);

// Where a text of the value, an object's key included, holds a NUL
// character: "" for the value itself, else its place ("output",
// "changes[0].file"); nothing when no text does. A NUL would cut a path, an
// argument or a variable handed to the system short.
std::optional<std::string> nul_place(const Json& v);

// Compact text; text that is not UTF-8 is written with replacements.
std::string dump(const Json& v);
std::string dump(const Record& v);
// Appends `text` as a JSON string, quotes included, escaped as `dump`
// escapes it; for records written straight as text. Bytes that are not
// UTF-8 are replaced as lossy_utf8 replaces them, in the same pass.
void append_string(std::string& out, std::string_view text);
// The same in ASCII characters alone: each character past U+007F as a \u
// escape (a surrogate pair past U+FFFF). A script made of such text stays in
// one byte per character in the web view.
void append_ascii_string(std::string& out, std::string_view text);
// Two-space pretty print.
std::string pretty(const Record& v);

// "string \"abc\"", "integer `5`", "null", "map", … for messages.
std::string describe(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);

Status read(const Json& j, std::string& out);
Status read(const Json& j, bool& out);
Status read(const Json& j, std::uint16_t& out);
Status read(const Json& j, std::uint32_t& out);
Status read(const Json& j, std::uint64_t& out);
Status read(const Json& j, std::int64_t& out);
Status read(const Json& j, double& out);
Status read(const Json& j, Json& out);

template <class T>
Status read(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, "a sequence"));
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& e : j) {
    T item{};
    if (auto s = read(e, item); !s) return s;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// `null` reads as nothing.
template <class T>
Status read(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (auto s = read(j, v); !s) return s;
  out = std::move(v);
  return {};
}

template <class T>
Status read(const Json& j, std::map<std::string, T>& out) {
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  std::map<std::string, T> m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    T v{};
    if (auto s = read(it.value(), v); !s) return s;
    m.emplace(it.key(), std::move(v));
  }
  out = std::move(m);
  return {};
}

// Reads one record, field by field, in declared order:
//   return RecordReader(j, "Change").field("file", c.file).field("line", c.line).done();
class RecordReader {
 public:
  RecordReader(const Json& j, std::string_view name, bool all_required = false);

  template <class T>
  RecordReader& field(std::string_view key, T& out) {
    std::size_t index = count_++;
    if (!error_.empty()) return *this;
    const Json* v = lookup(key, index);
    if (!v) {
      if (all_required_ && !short_array_) error_ = "missing field `" + std::string(key) + "`";
      return *this;
    }
    if (auto s = read(*v, out); !s) error_ = s.error();
    return *this;
  }

  Status done();

 private:
  const Json* lookup(std::string_view key, std::size_t index);
  const Json& j_;
  std::string name_;
  bool all_required_;
  std::size_t count_ = 0;
  bool short_array_ = false;  // an array with fewer elements than fields
  std::string error_;
};

}  // namespace util::json
