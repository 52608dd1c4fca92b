/*
 * Validates and leniently decodes UTF-8 through one scanner, utf8_sequence, which the decoder,
 * checker, code-point reader and trimmers all call. They therefore agree on what a code point is
 * and on how many bytes one U+FFFD replaces. ASCII runs are skipped eight bytes at a time, and the
 * lossy decoder copies each valid run with one append per replacement. The remaining helpers work
 * on bytes: splitting, joining, replacing, ASCII lowering, version ordering and shell quoting.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace util {

std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // Starts at 1, so a byte that cannot begin a sequence is replaced on its own.
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  // lo and hi bound only the second byte. They narrow for E0 and F0 (overlong forms), ED
  // (surrogates) and F4 (past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out as overlong two-byte leads; F5 to FF and stray continuation bytes fall
  // to the final else.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    // A sequence cut off by the end keeps the bytes accepted so far in bad. For "\xE2\x82" at the
    // end, k=1 passes and sets bad=2, then k=2 returns 0 here, so one U+FFFD covers both bytes.
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // Counts the lead byte plus each continuation accepted, which is the maximal invalid subpart
    // if a later byte fails.
    bad = k + 1;
  }
  return n;
}

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether the 8 bytes at `p` are all ASCII.
bool ascii8(const char* p) {
  std::uint64_t w;
  // memcpy reads the eight bytes without an unaligned load; the mask tests the high bit of each.
  std::memcpy(&w, p, sizeof w);
  return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view s) {
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && ascii8(s.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    std::size_t n = utf8_sequence(s, i, bad);
    if (n) {
      i += n;
      continue;
    }
    // Flushes the valid bytes since the last replacement, then appends U+FFFD encoded as UTF-8.
    out.append(s.substr(start, i - start));
    out += "\xEF\xBF\xBD";
    i += bad;
    start = i;
  }
  // The valid run after the last replacement, or the whole input when nothing was invalid.
  out.append(s.substr(start));
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  // Only a first guess: each invalid byte can grow into three output bytes.
  out.reserve(s.size());
  append_lossy_utf8(out, s);
  return out;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size() && ascii8(s.data() + i)) {
      i += 8;
      continue;
    }
    std::size_t bad;
    std::size_t n = utf8_sequence(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  std::size_t bad;
  std::size_t n = utf8_sequence(s, i, bad);
  // Advances by the invalid subpart, so any caller looping on this always moves forward at least
  // one byte.
  if (!n) {
    i += bad;
    return 0xFFFD;
  }
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t cp;
  switch (n) {
    case 1: cp = b(0); break;
    // The masks strip the marker bits. For "\xC3\xA9": (0x03<<6)|0x29 = 0xE9.
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  i += n;
  return cp;
}

// The byte count follows from the value's range; for example, 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    // Decodes into j so that i moves only past white space.
    if (!is_space(next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the trailing run of spaces began.
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    char32_t cp = next_code_point(s, i);
    // end marks the byte after the last non-space code point; invalid bytes decode to U+FFFD,
    // which is not space, so they are kept.
    if (!is_space(cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_end_utf8(std::string_view s) {
  while (!s.empty()) {
    // The last sequence starts at most three continuation bytes back. A
    // sequence that starts there and is valid up to the end is a code point of
    // the decoded text (no invalid subpart before it reaches into it); else
    // the end decodes to U+FFFD.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && continuation_byte(s[start])) --start;
    std::size_t bad, i = start;
    // Stops unless the last sequence is valid, runs exactly to the end and decodes to white space.
    if (utf8_sequence(s, start, bad) != s.size() - start || !is_space(next_code_point(s, i))) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view utf8_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

std::string_view utf8_tail(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t from = text.size() - limit;
  while (from < text.size() && continuation_byte(text[from])) ++from;
  return text.substr(from);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for_each_piece(s, sep, [&](std::string_view piece) { out.emplace_back(piece); });
  return out;
}

// Always calls piece at least once. An empty input gives one empty piece, "a::b" gives "a", "" and
// "b", and a trailing separator gives a final empty piece.
void for_each_piece(std::string_view s, char sep, const std::function<void(std::string_view)>& piece) {
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      piece(s.substr(start));
      return;
    }
    piece(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty pattern would match at every position without advancing, so the input is returned
  // unchanged.
  if (from.empty()) return std::string(s);
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `i`, advancing `i` past it, without its leading zeros.
std::string_view digit_run(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::string_view run = s.substr(start, i - start);
  // An all-zero run has no non-zero digit; min clamps npos to the size, so "000" and "0" both
  // become empty and compare equal.
  return run.substr(std::min(run.find_first_not_of('0'), run.size()));
}

}  // namespace

bool version_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // Numbers of any length: the shorter one (without leading zeros) is
      // smaller, else the first digit that differs decides.
      std::string_view x = digit_run(a, i), y = digit_run(b, j);
      // 9 against 13: lengths 1 and 2 decide, so 9 comes first.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
    } else if (a[i] != b[j]) {
      // Compared as unsigned, so bytes from 0x80 up sort after ASCII.
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    } else {
      ++i, ++j;
    }
  }
  // Only one side has bytes left, and the side that ran out is the prefix, so it is less.
  if (i < a.size() || j < b.size()) return j < b.size();
  // Equal except for leading zeros, so byte order breaks the tie: "1.01" is before "1.1" because
  // '0' is less than '1'.
  return a < b;
}

// For example, it's becomes 'it'\''s': close the quote, an escaped apostrophe, then reopen.
std::string sh_quote(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

}  // namespace util
