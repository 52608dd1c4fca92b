#include "util/environ.h"

#include <cstdlib>

#include "util/text.h"

namespace util {

std::optional<std::string> own_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !is_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool has_own_var(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

}  // namespace util
