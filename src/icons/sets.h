// One step per platform of an icon run, in two halves: the step queues the
// set's pictures on the run's work and answers the files it will write with
// its writer, which waits for the pictures, writes the set and answers the
// summary line, or the first failure. The run checks every set's files
// before any set is written; a step that fails (a file it reads that cannot
// be searched) ends the run before then.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "icons/icons.h"
#include "icons/work.h"
#include "util/project_writer.h"

namespace icons {

struct Run {
  std::filesystem::path project;
  const IconOptions& options;
  const Image& source;               // squared, decoded once; every size is resampled from it
  Rgb background;                    // white when the typed text is no colour
  std::string colour;                // the colour text for the Android resource
  Work& work;                        // resamples and encodes for every platform of the run
  const util::ProjectWriter& files;  // every write and deletion of the run
};

using Writer = std::function<Result<std::string>()>;

struct Set {
  std::vector<std::filesystem::path> files;
  Writer write;
};

// The PNG of the source resampled to `side`, which several sets write.
Work::Bytes plain_png(const Run& run, std::uint32_t side);

Result<Set> android_set(const Run& run);
Result<Set> ios_set(const Run& run);
Result<Set> macos_set(const Run& run);
Result<Set> windows_set(const Run& run);
Result<Set> web_set(const Run& run);

}  // namespace icons
