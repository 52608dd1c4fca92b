// Test support: the processes of a process group as /proc shows them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace test {

// The live (not zombie) processes whose process group is `pgid`. A process
// that ends while the table is read is left out, never misread.
std::vector<pid_t> live_members(pid_t pgid);

// Waits until the group has no live member; false on time-out.
// Orphaned members are reaped by whoever adopts them, which takes a moment.
bool group_gone(pid_t pgid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The process group of a live process, or nothing.
std::optional<pid_t> group_of(pid_t pid);

}  // namespace test
