// The back end's view of the window shell: emit named events to the page
// (from any thread) and end the application.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // `payload` is compact JSON text. Delivery is in order of emission.
  virtual Status emit(std::string_view event, std::string payload) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace platform
