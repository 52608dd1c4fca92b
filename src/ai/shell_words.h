// A command line read the way /bin/sh reads it: separators, quotes,
// backslashes, comments, the $-forms, tildes, patterns and braces. The
// vetting looks at these words, so that what it passes is what the shell
// runs; whatever the shell would expand is marked, not guessed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ai {

struct ShellWord {
  std::string raw;           // as written in the line
  std::string text;          // after quote removal; a home prefix reads "~", other expansions stay as written
  std::string written;       // quotes removed, backslashes kept (how `util::split_args` reads the word)
  std::string assigns;       // NAME when the shell takes the word as NAME=value (or NAME+=value)
  bool home = false;         // begins with ~, $HOME or ${HOME}, followed by "/" or by nothing
  bool home_inside = false;  // holds $HOME or ${HOME} further on
  bool expands = false;      // any other expansion: $NAME, ${NAME}, $1, $'…', $"…", ~user
  bool splits = false;       // such an expansion outside quotes: its value is split into words
  bool pattern = false;      // an unquoted *, ? or [ (pathname expansion)
  bool braces = false;       // an unquoted { or } (brace expansion in bash)

  // Nothing in the word depends on the shell's state but the home folder.
  bool fixed() const { return !expands && !pattern && !braces; }
  // The same, with the home folder only at the start: a path that names
  // what it names.
  bool fixed_path() const { return fixed() && !home_inside; }
};

// One simple command: its words, redirections left out.
struct ShellCommand {
  std::vector<ShellWord> words;
};

// The simple commands of the line in order, or the refusal of a form that
// the vetting does not follow (unbalanced quotes, parentheses, redirections
// other than 2>&1, ${…} operators, $[…], substitutions).
Result<std::vector<ShellCommand>> shell_commands(std::string_view line);

}  // namespace ai
