// The payloads of the build's own events: "build:task" carries a TaskEvent,
// "build:done" a DoneEvent with the delivered Artifacts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

namespace builder {

// One file delivered into the output folder.
struct Artifact {
  std::string target;
  std::string path;
  std::uint64_t size = 0;
  util::json::Record record() const;
};

// The state of one target; durationMs is 0 when the event has no start instant.
struct TaskEvent {
  std::string target;
  std::string status;
  std::uint64_t duration_ms = 0;
  std::string message;
  util::json::Record record() const;
};

struct DoneEvent {
  bool success = false;
  bool cancelled = false;
  std::string output_dir;
  std::vector<Artifact> artifacts;
  std::uint64_t duration_ms = 0;
  util::json::Record record() const;
};

}  // namespace builder
