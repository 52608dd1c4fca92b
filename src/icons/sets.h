// One step per platform of an icon run; each writes its set and answers its
// summary line, or the first failure.
#pragma once

#include <filesystem>
#include <string>

#include "icons/icons.h"

namespace icons {

struct Run {
  std::filesystem::path project;
  const IconOptions& options;
  const Image& source;  // squared, decoded once; every size is resampled from it
  Rgb background;       // white when the typed text is no colour
  std::string colour;   // the colour text for the Android resource
};

Result<std::string> android_set(const Run& run);
Result<std::string> ios_set(const Run& run);
Result<std::string> macos_set(const Run& run);
Result<std::string> windows_set(const Run& run);
Result<std::string> web_set(const Run& run);

}  // namespace icons
