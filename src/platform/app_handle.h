// The back end's view of the window shell: emit named events to the page
// (from any thread) and end the application.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // `payload` is compact JSON text. Delivery is in order of emission.
  virtual Status emit(std::string_view event, std::string payload) = 0;
  // The same for a payload that the back end's own JSON writer made: it is
  // JSON by construction, so the shell may take it without checking it.
  virtual Status emit_written(std::string_view event, std::string_view payload) {
    return emit(event, std::string(payload));
  }
  // Several such payloads of one event, delivered one event each, in order.
  virtual Status emit_written_each(std::string_view event, std::span<const std::string_view> payloads) {
    for (std::string_view p : payloads)
      if (auto s = emit_written(event, p); !s) return s;
    return {};
  }
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace platform
