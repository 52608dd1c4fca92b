/*
 * Reads the process's current and peak resident sizes from /proc/self/status and resets the peak
 * through /proc/self/clear_refs, so it works on Linux only.
 */
#include "support/memory.h"

#include <fstream>
#include <string>
#include <string_view>

namespace test {

namespace {

// A size line of /proc/self/status ("VmRSS", "VmHWM").
std::uint64_t status_kib(std::string_view field) {
  // Yields 0 when the file cannot be read or the field is absent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1));
  return 0;
}

}  // namespace

std::uint64_t resident_kib() { return status_kib("VmRSS"); }

std::uint64_t peak_kib() { return status_kib("VmHWM"); }

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace test
