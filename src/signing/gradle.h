// The release-signing patch of an app module's Gradle build file (Groovy or
// Kotlin). Plain text insertions guided by regular expressions and brace
// counting; nothing here parses Gradle. Patching a patched text changes
// nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace signing {

// The patched text, or the refusal that leaves the file for the user to edit
// ("build.gradle 中未找到 android { } 块" and the others).
using Patch = Result<std::string>;

// Adds the key.properties loader (where the code names no
// keystorePropertiesFile), the release signing configuration and the release
// build type's signing line where they are missing. Everything it looks for,
// braces included, it looks for in the text's code (project::gradle_code):
// what stands in a comment or a string is not there. Its cost grows with the
// text's length, not faster. Fails only where PCRE2 gives up a search of the
// text, with its message: a block it could not look for is not missing.
Result<Patch> patch_gradle(std::string_view text, bool kotlin);

// Every non-empty line of the block prefixed with the indentation, the lines
// joined with "\n" and one "\n" at the end.
std::string indent(std::string_view block, std::string_view indentation);

// The blanks and tabs at the start of the line holding `pos`.
std::string line_indent(std::string_view text, std::size_t pos);

// The position of the brace that closes the one at `open`. Braces in strings
// and comments count like any other.
std::optional<std::size_t> matching_brace(std::string_view text, std::size_t open);

}  // namespace signing
