// The working part of a build: find flutter, read the pubspec, announce the
// targets, clean and fetch packages when asked, then build and collect each
// target in turn, reporting each with "build:task".
#pragma once

#include <string>
#include <vector>

#include "builder/events.h"
#include "builder/job.h"
#include "builder/request.h"

namespace builder {

struct PipelineEnd {
  std::string output_dir;  // the build's output folder as text
  bool no_failure = true;  // false once a target failed or Windows was asked for
};

// Artifacts are appended as they are collected, so they survive a later
// failure of the pipeline.
Result<PipelineEnd> pipeline(Job& job, const BuildRequest& request, std::vector<Artifact>& artifacts);

}  // namespace builder
