// App icon sets for Android, iOS, macOS, Windows and the web, made from one
// picture and written into a Flutter project's platform folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icons/image.h"
#include "util/json.h"

namespace icons {

// The options the page sends with a run; every key is required.
struct IconOptions {
  std::string source;                  // path of the source picture
  std::vector<std::string> platforms;  // "android", "ios", "macos", "windows", "web"; others ignored
  std::string background;              // the colour as typed
  bool android_adaptive = false;
  bool mac_rounded = false;
};

// An object with the five keys or an array of the five values in order.
Status read(const util::json::Json& j, IconOptions& out);

// "#abc", "ff0000", "##FF0000", "AARRGGBB"…; nothing when it is no colour.
std::optional<Rgb> parse_hex(std::string_view text);

// The colour as the Android colour resource holds it: "#", then the typed
// text trimmed, without its leading "#"s, in upper case, when Android reads
// that as the colour the pictures use (#RGB, #RRGGBB, #AARRGGBB); otherwise
// the pictures' colour as #RRGGBB (#FFFFFF for a text that is no colour).
std::string colour_text(std::string_view text);

// Writes the icon sets of the chosen platforms that the project has a folder
// for and answers one line per platform done (after a warning line for a
// source smaller than 1024 × 1024).
Result<std::vector<std::string>> generate(const std::filesystem::path& project, const IconOptions& options);

}  // namespace icons
