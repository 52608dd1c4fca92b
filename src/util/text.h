// Text helpers shared by every module: lenient UTF-8 decoding, Unicode-aware
// trimming and splitting.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD
// (maximal invalid subparts, one replacement each).
std::string lossy_utf8(std::string_view bytes);
// The same, appended to `out`.
void append_lossy_utf8(std::string& out, std::string_view bytes);
bool is_utf8(std::string_view bytes);

// The length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of the maximal invalid subpart there (what one U+FFFD replaces).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);
// Decodes the code point at `i`, advancing `i`; invalid bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_space(char32_t cp);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The same, walking only the trailing white space, from the end. Bytes that
// are not UTF-8 read as lossy_utf8 reads them (U+FFFD, no white space), so the
// result decodes to trim_end of the decoded bytes.
std::string_view trim_end_utf8(std::string_view bytes);

// The start of UTF-8 `text` holding at most `limit` bytes, cut between
// characters.
std::string_view utf8_head(std::string_view text, std::size_t limit);
// The end of UTF-8 `text` holding at most `limit` bytes, cut between
// characters.
std::string_view utf8_tail(std::string_view text, std::size_t limit);

std::vector<std::string> split(std::string_view s, char sep);
// Calls `piece` with each piece of `s` as `split` cuts it, without making
// them: for text whose pieces may be many and short.
void for_each_piece(std::string_view s, char sep, const std::function<void(std::string_view)>& piece);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
std::string to_lower_ascii(std::string_view s);

// Version order, for names that carry versions ("jdk-17.0.13+11",
// "..._hotspot_17.0.9_9.tar.gz"): runs of ASCII digits compare as numbers
// (17.0.9 before 17.0.13, +9 before +11), every other byte by its value, and
// a text comes after its own prefix. Texts that differ only in leading zeros
// ("1.01", "1.1") are then put in byte order, so no two texts tie.
bool version_less(std::string_view a, std::string_view b);

// The text as one word of a POSIX shell: in apostrophes, an apostrophe
// inside as '\''.
std::string sh_quote(std::string_view text);

}  // namespace util
