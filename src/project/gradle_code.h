// What of a Gradle build script is code: the script with its comments and
// the insides of its string literals masked, so that a pattern looking for
// code finds only what Gradle runs.
#pragma once

#include <string>
#include <string_view>

namespace project {

// The script byte for byte, with every byte of a comment turned into a blank
// and every byte inside a string literal (its template expressions included)
// turned into "x"; line feeds and the literals' quotes stay, so positions and
// lines match the script's. Groovy and Kotlin: line and block comments
// (Kotlin's nest), strings in single, double and triple quotes with their
// escapes (none in Kotlin's raw """ strings) and "${…}" templates; Groovy's
// slashy strings /…/ and $/…/$ too, wherever the slash cannot divide: where
// no operand (a name, a number, a literal, a closing bracket, ++ or --)
// stands before it in the statement. Comments are passed over, a line feed
// outside parentheses and brackets ends the statement, and "return",
// "case", "assert", "throw" and "in" are no operands. A string left open at
// the end of a line in single quotes ends there; an unclosed comment,
// triple-quoted or slashy string runs to the end.
std::string gradle_code(std::string_view script, bool kotlin);

}  // namespace project
