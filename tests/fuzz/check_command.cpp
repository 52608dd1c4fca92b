// Fuzz target: any bytes as a proposed repair step. The vetting and the
// argument splitter must never crash, and a verdict must not depend on
// anything but the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/vet.h"
#include "util/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto first = ai::check_command(line);
  auto again = ai::check_command(line);
  if (first.has_value() != again.has_value() || (!first && first.error() != again.error())) std::abort();
  // A line that passes reaches the shell as a C string: it holds no NUL.
  if (first && line.find('\0') != std::string_view::npos) std::abort();
  for (const std::string& word : util::split_args(line))
    if (word.size() > size) std::abort();
  return 0;
}
