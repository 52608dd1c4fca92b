// The largest file that each reader of the app takes (a project file, a
// picture, the settings file, the shell profile), made of what costs its
// parse the most, and the call that reads it. The reader test bounds their
// cost; bench/largest_files times them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"

namespace test {

struct LargestFile {
  std::string what;
  fs::path file;
  std::uint64_t bound;  // the most its reader takes
  std::string head;
  std::string line;  // repeated to fill the file; "{}" numbers it
  std::string tail;
  std::function<Result<std::string>()> call;
};

// The places: `dir` holds a copy of the kotlin_app fixture in "app", the
// per-user data folder in "data" (XDG_DATA_HOME is the caller's to set), a
// home folder in "home" and a picture "logo.png"; the calls go through
// `bridge`.
std::vector<LargestFile> largest_files(const fs::path& dir, Bridge& bridge);

// Writes `head`, `line` over and over ("{}" in it numbers the lines from 0),
// line feeds up to the size and `tail`: a file of exactly `size` bytes,
// written in pieces, so that the writer never holds it. False when it
// cannot be written.
bool fill(const fs::path& p, std::uint64_t size, std::string_view head, std::string_view line,
          std::string_view tail);

}  // namespace test
