// The program's own environment variables, read as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The variable's value when it is set and valid UTF-8 (empty values included).
std::optional<std::string> own_var(std::string_view name);
// Whether the variable is set at all (an empty value counts as set).
bool has_own_var(std::string_view name);

}  // namespace util
