// The back end's view of the window shell: emit named events to the page
// (from any thread) and end the application.
#pragma once

#include <cstddef>
#include <functional>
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
  // Writes payload number `i` of a batch at the end of `out`, as compact JSON.
  using PayloadWriter = std::function<void(std::size_t i, std::string& out)>;
  // `count` such payloads of one event, delivered one event each, in order.
  // The shell may have them written straight into the text it sends on, with
  // its queue held meanwhile: `write` only writes.
  virtual Status emit_written_by(std::string_view event, std::size_t count, const PayloadWriter& write) {
    std::string payload;
    for (std::size_t i = 0; i < count; ++i) {
      payload.clear();
      write(i, payload);
      if (auto s = emit_written(event, payload); !s) return s;
    }
    return {};
  }
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace platform
