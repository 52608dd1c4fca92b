// The text format of java.util.Properties, as Gradle reads android/key.properties
// with Properties.load: ISO-8859-1 bytes, backslash escapes, "\uXXXX" for
// every other character, a value's leading blanks dropped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util::properties {

// The text to write after "key=" so that Properties.load reads back exactly
// `value` (UTF-8). A backslash is doubled, a blank, tab or form feed that
// begins the value is escaped, line feeds and carriage returns become "\n"
// and "\r", every character outside ASCII becomes "\uXXXX" (UTF-16 units);
// every other character stays as it is. Fails when `value` is not UTF-8.
Result<std::string> escape_value(std::string_view value);

// Every key and value of the bytes, read as Properties.load reads them
// (logical lines, comments, the "=", ":" or blank that ends a key, escapes);
// a later key replaces an earlier one. Keys and values come out as UTF-8.
// Nothing when an escape "\u" is not followed by four hexadecimal digits,
// which Properties.load refuses too.
std::optional<std::map<std::string, std::string>> parse(std::string_view bytes);

}  // namespace util::properties
