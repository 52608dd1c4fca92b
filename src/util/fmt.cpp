/*
 * Converts paths and numbers to text and substitutes arguments into braces. fmt_list fills each
 * "{}" from args in order and turns "{{" and "}}" into single braces; for example, "{{}}" becomes
 * "{}".
 */
#include "util/fmt.h"

#include <cstdio>

#include "util/text.h"

namespace util {

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string to_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string fmt_list(std::string_view pattern, const std::string* args, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      // Placeholders beyond count become empty, and surplus args are ignored.
      if (next < count) out += args[next++];
      ++i;
    } else if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
    } else {
      // A lone "{" or "}" is copied as it stands.
      out += c;
    }
  }
  return out;
}

}  // namespace util
