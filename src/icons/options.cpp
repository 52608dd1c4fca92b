#include <algorithm>

#include "icons/icons.h"
#include "util/text.h"

namespace icons {

Status read(const util::json::Json& j, IconOptions& out) {
  IconOptions o;
  auto s = util::json::RecordReader(j, "IconOptions", true)
               .field("source", o.source)
               .field("platforms", o.platforms)
               .field("background", o.background)
               .field("androidAdaptive", o.android_adaptive)
               .field("macRounded", o.mac_rounded)
               .done();
  if (s) out = std::move(o);
  return s;
}

namespace {

std::string_view without_hashes(std::string_view text) {
  text = util::trim(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Rgb> parse_hex(std::string_view text) {
  std::string digits(without_hashes(text));
  if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  std::string_view d = digits;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : d) {
    int v = hex_digit(c);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(v);
    if (value > 0xffffffffu) return std::nullopt;
  }
  return Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value)};
}

std::string colour_text(std::string_view text) {
  std::string upper(without_hashes(text));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::optional<Rgb> rgb = parse_hex(text);
  // Android reads #RGB, #RRGGBB and #AARRGGBB as the pictures do; every other
  // text (no colour at all, a "+", four digits that Android takes as #ARGB,
  // an odd count of digits) would break the resource build or name another
  // colour, so the resource gets the colour the pictures use.
  bool same_in_android = (upper.size() == 3 || upper.size() == 6 || upper.size() == 8) &&
                         std::ranges::all_of(upper, [](char c) { return hex_digit(c) >= 0; });
  if (rgb && same_in_android) return "#" + upper;
  Rgb used = rgb.value_or(Rgb{});
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (std::uint8_t v : {used.r, used.g, used.b}) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

}  // namespace icons
