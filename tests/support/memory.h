// Test support: the process's resident memory as /proc shows it, in KiB.
#pragma once

#include <cstdint>

namespace test {

// The resident size now.
std::uint64_t resident_kib();

// The peak resident size since the last reset_peak (or the start).
std::uint64_t peak_kib();

// Makes the resident size now the peak.
void reset_peak();

}  // namespace test
