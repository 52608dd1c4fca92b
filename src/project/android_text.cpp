#include "project/android_text.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "util/files.h"
#include "util/text.h"

namespace project {

namespace {

// The white space that the packager joins and trims: ASCII's.
bool packager_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The backslash escapes; `resource` also escapes the apostrophe, which a
// string resource refuses bare.
std::string escape(std::string_view name, bool resource) {
  std::string out;
  bool leading = true;  // no character but white space yet
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t c = util::next_code_point(name, i);
    if (c == '\\' || c == '"' || (c == '\'' && resource) || (leading && (c == '@' || c == '?'))) {
      out += '\\';
      util::append_utf8(out, c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      // XML has no place for these, and the packager would take a carriage
      // return for white space.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      util::append_utf8(out, c);
    }
    leading = leading && util::is_space(c);
  }
  return out;
}

// Whether the packager would join or trim white space of the name, as the
// escapes leave it (a line feed and a tab are escaped, no longer blanks).
bool needs_quotes(std::string_view name) {
  std::string_view trimmed = util::trim(name);
  return trimmed.size() != name.size() || name.find("  ") != std::string_view::npos;
}

// The escapes that the packager resolves; `resource` adds the handling of
// double quotes and white space of a string resource's text.
std::string unescape(std::string_view xml_text, bool resource) {
  const std::string raw = util::xml_unescape(xml_text);
  std::string_view s = raw;
  if (resource) {
    while (!s.empty() && packager_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && packager_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  }
  std::string out;
  std::optional<char32_t> high;  // a \u escape of a high surrogate, waiting for its low half
  bool quoted = false, after_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = util::next_code_point(s, i);
    bool space = resource && !quoted && packager_space(c);
    if (c == '\\') {
      if (i >= s.size()) break;  // a backslash at the very end is dropped
      char32_t e = util::next_code_point(s, i);
      if (e == 'u') {
        // Up to four hexadecimal digits make one UTF-16 unit.
        std::size_t digits = 0;
        while (digits < 4 && i + digits < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + digits])))
          ++digits;
        std::uint32_t unit = 0;
        std::from_chars(s.data() + i, s.data() + i + digits, unit, 16);
        i += digits;
        // A surrogate pair makes one character; a lone half, or no digit, nothing.
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (digits > 0 && unit >= 0xD800 && unit <= 0xDBFF) {
          high = unit;
          after_space = false;
          continue;
        }
        if (digits > 0 && low && high)
          util::append_utf8(out, 0x10000 + ((*high - 0xD800) << 10) + (unit - 0xDC00));
        else if (digits > 0 && !low)
          util::append_utf8(out, unit);
      } else {
        util::append_utf8(out, e == 'n' ? U'\n' : e == 't' ? U'\t' : e);
      }
    } else if (resource && c == '"') {
      quoted = !quoted;
    } else if (space) {
      if (!after_space) out += ' ';
    } else {
      util::append_utf8(out, c);
    }
    high.reset();
    after_space = space;
  }
  return out;
}

}  // namespace

std::string encode_android_string(std::string_view name) {
  std::string text = escape(name, true);
  return util::xml_escape(needs_quotes(name) ? "\"" + text + "\"" : text);
}

std::string decode_android_string(std::string_view xml_text) { return unescape(xml_text, true); }

std::string encode_android_attribute(std::string_view name) { return util::xml_escape(escape(name, false)); }

std::string decode_android_attribute(std::string_view xml_text) { return unescape(xml_text, false); }

}  // namespace project
