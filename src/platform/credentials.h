// The one credential-store entry that holds the AI service's API key.
// Every call is bounded in time: a store that does not answer counts as
// unreadable (read) or refusing (write).
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace platform::credentials {

// The stored key; nothing when there is no entry or the store cannot be read.
// The entry is read from the store once and kept for the life of the
// process: every set and remove replaces what is kept, and a read or write
// that fails forgets it, so the value the app wrote is the one it reads.
std::optional<std::string> read();
// Failure: the store's own text.
Status set(const std::string& secret);
Status remove();

}  // namespace platform::credentials
