// One step per platform of an icon run, in two halves: the step queues the
// set's pictures on the run's work and answers its writer, which waits for
// them, writes the set and answers the summary line, or the first failure.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "icons/icons.h"
#include "icons/work.h"

namespace icons {

struct Run {
  std::filesystem::path project;
  const IconOptions& options;
  const Image& source;  // squared, decoded once; every size is resampled from it
  Rgb background;       // white when the typed text is no colour
  std::string colour;   // the colour text for the Android resource
  Work& work;           // resamples and encodes for every platform of the run
};

using Writer = std::function<Result<std::string>()>;

// The PNG of the source resampled to `side`, which several sets write.
Work::Bytes plain_png(const Run& run, std::uint32_t side);

Writer android_set(const Run& run);
Writer ios_set(const Run& run);
Writer macos_set(const Run& run);
Writer windows_set(const Run& run);
Writer web_set(const Run& run);

}  // namespace icons
