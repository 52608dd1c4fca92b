#include "util/json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>

#include "util/text.h"

namespace util::json {

namespace {

// The deepest nesting of brackets outside strings, stopping once past `limit`.
std::size_t text_depth(std::string_view text, std::size_t limit) {
  std::size_t level = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++level > deepest && (deepest = level) > limit) break;
    } else if ((c == ']' || c == '}') && level > 0) {
      --level;
    }
  }
  return deepest;
}

}  // namespace

std::string too_deep(std::size_t max_depth) { return fmt("nested deeper than {} levels", max_depth); }

std::size_t depth(const Json& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [j, level] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    deepest = std::max(deepest, level + 1);
    for (const Json& e : *j) todo.emplace_back(&e, level + 1);
  }
  return deepest;
}

std::optional<std::string> nul_place(const Json& v) {
  auto holds_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  struct Item {
    const Json* value;
    std::string place;
    bool nul_key;  // the key that leads to the value holds a NUL
  };
  // Depth first, each value with its place.
  std::vector<Item> todo{{&v, "", false}};
  while (!todo.empty()) {
    Item item = std::move(todo.back());
    todo.pop_back();
    const Json& j = *item.value;
    if (item.nul_key || (j.is_string() && holds_nul(j.get_ref<const std::string&>()))) return item.place;
    std::vector<Item> children;
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        std::string key = replace_all(it.key(), std::string_view("\0", 1), "\\0");
        children.push_back(
            {&it.value(), item.place.empty() ? key : item.place + "." + key, holds_nul(it.key())});
      }
    } else if (j.is_array()) {
      for (std::size_t i = 0; i < j.size(); ++i)
        children.push_back({&j[i], fmt("{}[{}]", item.place, i), false});
    }
    for (auto c = children.rbegin(); c != children.rend(); ++c) todo.push_back(std::move(*c));
  }
  return std::nullopt;
}

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
  if (text_depth(text, max_depth) > max_depth) return fail("{}", too_deep(max_depth));
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  try {
    Json j = Json::parse(text.begin(), text.end(), cb);
    if (!duplicate.empty()) return fail("duplicate field `{}`", duplicate);
    return j;
  } catch (const Json::exception& e) {
    return fail("{}", e.what());
  }
}

Result<Json> parse(std::string_view text, std::size_t max_depth) {
  if (text_depth(text, max_depth) > max_depth) return fail("{}", too_deep(max_depth));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail("{}", e.what());
  }
}

namespace {

// The reader of text_at, fed by the parser event by event. An item (a value,
// or the start of a list or an object) lies on the path when its parent does
// and is the child that the parent's step names; of the `depth_` lists and
// objects open, the outermost `matched_` lie on the path. An item on the path
// takes the place of whatever an earlier one there held, as a key given twice
// does in `parse`.
class TextAt {
 public:
  explicit TextAt(std::span<const Step> path) : path_(path), seen_(path.size()) {}

  bool null() { return item(nullptr); }
  bool boolean(bool) { return item(nullptr); }
  bool number_integer(Json::number_integer_t) { return item(nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return item(nullptr); }
  bool number_float(Json::number_float_t, const std::string&) { return item(nullptr); }
  bool string(std::string& text) { return item(&text); }
  bool binary(Json::binary_t&) { return item(nullptr); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool key(std::string& key) {
    if (depth_ == matched_) key_on_path_ = std::get<std::string_view>(path_[depth_ - 1]) == key;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    error = e.what();
    return false;
  }

  std::optional<std::string> found;
  std::string error;

 private:
  // Whether the item starting now lies on the path; counts it among the
  // children of its list.
  bool on_path() {
    if (depth_ != matched_) return false;
    if (depth_ == 0) return true;
    if (const auto* index = std::get_if<std::size_t>(&path_[depth_ - 1]))
      return seen_[depth_ - 1]++ == *index;
    return key_on_path_;
  }
  bool item(std::string* text) {
    if (on_path()) {
      found.reset();
      if (text && depth_ == path_.size()) found = std::move(*text);
    }
    return true;
  }
  bool open(bool list) {
    if (on_path()) {
      found.reset();
      if (depth_ < path_.size() && list == std::holds_alternative<std::size_t>(path_[depth_])) {
        matched_ = depth_ + 1;
        seen_[depth_] = 0;
      }
    }
    ++depth_;
    return true;
  }
  bool close() {
    matched_ = std::min(matched_, --depth_);
    return true;
  }

  std::span<const Step> path_;
  std::vector<std::size_t> seen_;  // children met so far of each list on the path
  std::size_t depth_ = 0, matched_ = 0;
  bool key_on_path_ = false;  // the key just read is the step of its object on the path
};

}  // namespace

Result<std::optional<std::string>> text_at(std::string_view text, std::span<const Step> path,
                                           std::size_t max_depth) {
  if (text_depth(text, max_depth) > max_depth) return fail("{}", too_deep(max_depth));
  TextAt reader(path);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::unexpected(std::move(reader.error));
  return std::move(reader.found);
}

namespace {

// The place of the first of the 16 bytes at `p` that needs a look of its
// own (a control character, '"', '\\' or a byte of a multi-byte sequence),
// or 16. A byte c is below 0x20 or from 0x80 up exactly when (c - 0x20)
// mod 256 is 0x60 or more.
unsigned first_look(const char* p) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  auto hits = ((Bytes)(v - 0x20) >= 0x60) | (v == '"') | (v == '\\');  // each byte 0xFF or 0
  std::uint64_t half[2];
  std::memcpy(half, &hits, sizeof half);
  auto first = [](std::uint64_t h) {
    int zeros = std::endian::native == std::endian::little ? std::countr_zero(h) : std::countl_zero(h);
    return unsigned(zeros) / 8;
  };
  return half[0] ? first(half[0]) : half[1] ? 8 + first(half[1]) : 16;
}

// A JSON string, escaped as nlohmann's dump escapes it, bytes that are not
// UTF-8 replaced as lossy_utf8 replaces them; with `ascii`, every character
// past U+007F as a \u escape too (a surrogate pair past U+FFFF).
template <bool ascii>
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto u_escape = [&](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    if (i + 16 <= s.size()) {
      unsigned k = first_look(s.data() + i);
      i += k;
      if (k == 16) continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t bad, n = util::utf8_sequence(s, i, bad);
      if (n && !ascii) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (!n) {
        if (ascii) u_escape(0xFFFD);
        else out += "\xEF\xBF\xBD";
        i += bad;
      } else if (char32_t cp = next_code_point(s, i); cp > 0xFFFF) {
        cp -= 0x10000;
        u_escape(0xD800 + (cp >> 10));
        u_escape(0xDC00 + (cp & 0x3FF));
      } else {
        u_escape(cp);
      }
      run = i;
      continue;
    }
    ++i;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - 1 - run);
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: u_escape(c);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace

void append_string(std::string& out, std::string_view s) { append_escaped<false>(out, s); }

void append_ascii_string(std::string& out, std::string_view s) { append_escaped<true>(out, s); }

namespace {

// Text as nlohmann's compact dump writes it: valid UTF-8 through
// append_string, anything else with the dump's own replacements.
void append_text(std::string& out, const std::string& s) {
  if (is_utf8(s)) append_string(out, s);
  else out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The compact dump of nlohmann, byte for byte, written into one string:
// strings, which may be long (a picture's data URL), go through the word-wise
// escape; numbers other than integers and binary values are left to
// nlohmann's own writer.
template <class J>
void append_value(std::string& out, const J& v) {
  switch (v.type()) {
    case J::value_t::null: out += "null"; return;
    case J::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case J::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); return;
    case J::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); return;
    case J::value_t::string: append_text(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const J& e : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, e);
      }
      out += ']';
      return;
    }
    case J::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_text(out, key);
        out += ':';
        append_value(out, e);
      }
      out += '}';
      return;
    }
    default: out += v.dump(-1, ' ', false, J::error_handler_t::replace); return;
  }
}

// How long the compact text of `v` is at least: the length of its strings,
// so that the output is reserved once where strings dominate.
template <class J>
std::size_t text_size(const J& v) {
  if (v.is_string()) return v.template get_ref<const std::string&>().size() + 2;
  if (!v.is_structured()) return 4;
  std::size_t n = 2;
  if (v.is_object())
    for (const auto& [key, e] : v.items()) n += key.size() + 4 + text_size(e);
  else
    for (const J& e : v) n += 1 + text_size(e);
  return n;
}

template <class J>
std::string dump_value(const J& v) {
  std::string out;
  out.reserve(text_size(v));
  append_value(out, v);
  return out;
}

}  // namespace

std::string dump(const Json& v) { return dump_value(v); }
std::string dump(const Record& v) { return dump_value(v); }

std::string pretty(const Record& v) { return v.dump(2, ' ', false, Record::error_handler_t::replace); }

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt("string {}", dump(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt("invalid type: {}, expected {}", describe(v), expected);
}

Status read(const Json& j, std::string& out) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
  out = j.get<std::string>();
  return {};
}

Status read(const Json& j, bool& out) {
  if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
  out = j.get<bool>();
  return {};
}

namespace {

template <class T>
Status read_integer(const Json& j, T& out, std::string_view name) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail("invalid value: integer `{}`, expected {}", v, name);
    out = static_cast<T>(v);
    return {};
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return fail("invalid value: integer `{}`, expected {}", v, name);
    out = static_cast<T>(v);
    return {};
  }
  return std::unexpected(invalid_type(j, name));
}

}  // namespace

Status read(const Json& j, std::uint16_t& out) { return read_integer(j, out, "u16"); }
Status read(const Json& j, std::uint32_t& out) { return read_integer(j, out, "u32"); }
Status read(const Json& j, std::uint64_t& out) { return read_integer(j, out, "u64"); }
Status read(const Json& j, std::int64_t& out) { return read_integer(j, out, "i64"); }

Status read(const Json& j, double& out) {
  if (!j.is_number()) return std::unexpected(invalid_type(j, "f64"));
  out = j.get<double>();
  return {};
}

Status read(const Json& j, Json& out) {
  out = j;
  return {};
}

RecordReader::RecordReader(const Json& j, std::string_view name, bool all_required)
    : j_(j), name_(name), all_required_(all_required) {
  if (!j.is_object() && !j.is_array()) error_ = invalid_type(j, "struct " + name_);
}

const Json* RecordReader::lookup(std::string_view key, std::size_t index) {
  if (j_.is_object()) {
    auto it = j_.find(key);
    return it == j_.end() ? nullptr : &*it;
  }
  if (index < j_.size()) return &j_[index];
  short_array_ = true;
  return nullptr;
}

Status RecordReader::done() {
  if (error_.empty() && j_.is_array() && (j_.size() > count_ || (short_array_ && all_required_)))
    error_ = fmt("invalid length {}, expected struct {} with {} elements", j_.size(), name_, count_);
  if (!error_.empty()) return std::unexpected(error_);
  return {};
}

}  // namespace util::json
