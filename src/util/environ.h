// The program's own environment variables, read as text.
//
// The program never changes its C environment once it runs (setenv would race
// with every getenv of other threads and libraries). Variables that the
// program sets for itself go into an overlay kept here behind a read-write
// lock; every reader below, and the environment of every child process, sees
// the overlay on top of the environment the program was started with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The variable's value when it is set and valid UTF-8 (empty values included).
std::optional<std::string> own_var(std::string_view name);
// Whether the variable is set at all (an empty value counts as set).
bool has_own_var(std::string_view name);

// Sets the variable for the rest of the run: later reads and children see it.
void set_own_var(std::string_view name, std::string_view value);

// The whole environment as "NAME=value" entries, the overlay applied.
std::vector<std::string> own_environment();

}  // namespace util
