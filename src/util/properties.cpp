#include "util/properties.h"

#include <vector>

#include "util/text.h"

namespace util::properties {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_unit(std::string& out, char16_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

bool is_blank(char16_t c) { return c == ' ' || c == '\t' || c == '\f'; }

// The bytes as Properties.load sees them: one character per byte.
using Chars = std::u16string;

// The logical lines: natural lines (ended by "\n", "\r" or "\r\n") joined
// where one ends in an odd number of backslashes, that backslash dropped; the
// leading blanks of each natural line dropped; blank lines and comments ("#"
// or "!" first on a logical line) left out.
std::vector<Chars> logical_lines(const Chars& text) {
  std::vector<Chars> out;
  std::size_t i = 0, n = text.size();
  auto at_line_end = [&](std::size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
  auto skip_terminator = [&] {
    if (i < n && text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    if (i < n) ++i;
  };
  auto skip_blanks = [&] {
    while (i < n && is_blank(text[i])) ++i;
  };
  while (i < n) {
    skip_blanks();
    if (at_line_end(i) || text[i] == '#' || text[i] == '!') {
      while (!at_line_end(i)) ++i;
      skip_terminator();
      continue;
    }
    Chars line;
    for (;;) {
      std::size_t start = i;
      while (!at_line_end(i)) ++i;
      line.append(text, start, i - start);
      skip_terminator();
      std::size_t backslashes = 0;
      while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
      line.pop_back();
      skip_blanks();
    }
    out.push_back(std::move(line));
  }
  return out;
}

int hex_digit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escapes undone, as UTF-8.
std::optional<std::string> unescape(const Chars& s, std::size_t from, std::size_t to) {
  std::u16string units;
  for (std::size_t i = from; i < to;) {
    char16_t c = s[i++];
    if (c != '\\') {
      units += c;
      continue;
    }
    if (i >= to) break;
    c = s[i++];
    if (c == 'u') {
      if (to - i < 4) return std::nullopt;
      char16_t value = 0;
      for (int k = 0; k < 4; ++k) {
        int d = hex_digit(s[i++]);
        if (d < 0) return std::nullopt;
        value = static_cast<char16_t>(value * 16 + d);
      }
      units += value;
    } else {
      units += c == 't' ? u'\t' : c == 'r' ? u'\r' : c == 'n' ? u'\n' : c == 'f' ? u'\f' : c;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace

Result<std::string> escape_value(std::string_view value) {
  if (!is_utf8(value)) return fail("not UTF-8 text");
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    bool first = i == 0;
    char32_t c = next_code_point(value, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (first && c == '\t') {
      out += "\\t";
    } else if (first && c == '\f') {
      out += "\\f";
    } else if (first && c == ' ') {
      out += "\\ ";
    } else if (c >= 0x10000) {
      append_unit(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      append_unit(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else if (c >= 0x80) {
      append_unit(out, static_cast<char16_t>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> parse(std::string_view bytes) {
  Chars text;
  text.reserve(bytes.size());
  for (unsigned char b : bytes) text += static_cast<char16_t>(b);
  std::map<std::string, std::string> out;
  for (const Chars& line : logical_lines(text)) {
    // The key ends at the first "=", ":" or blank that no backslash escapes.
    std::size_t key_end = 0;
    bool separator = false, escaped = false;
    for (; key_end < line.size(); ++key_end) {
      char16_t c = line[key_end];
      if (!escaped && (c == '=' || c == ':')) {
        separator = true;
        break;
      }
      if (!escaped && is_blank(c)) break;
      escaped = c == '\\' && !escaped;
    }
    // The value begins after the blanks that follow, and one "=" or ":" among
    // them when the key did not end with one.
    std::size_t value_start = key_end < line.size() ? key_end + 1 : line.size();
    for (; value_start < line.size(); ++value_start) {
      char16_t c = line[value_start];
      if (is_blank(c)) continue;
      if (!separator && (c == '=' || c == ':')) {
        separator = true;
        continue;
      }
      break;
    }
    auto key = unescape(line, 0, key_end);
    auto value = unescape(line, value_start, line.size());
    if (!key || !value) return std::nullopt;
    out[*key] = std::move(*value);
  }
  return out;
}

}  // namespace util::properties
