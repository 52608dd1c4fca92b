// Opening the key-install script where the user can type the Mac's password.
// On macOS `open` hands the ".command" file to Terminal. Elsewhere there is
// no such opener, and the user's terminal emulator runs the script.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace remote {

// A terminal emulator: the program and the arguments that come before the
// script's path. Each takes the path as one argument and runs it as a
// program; no shell reads it.
struct Terminal {
  std::string program;
  std::vector<std::string> args;
};

// The terminal emulators to try, in order: $TERMINAL, xdg-terminal-exec, the
// desktop's own terminal (from XDG_CURRENT_DESKTOP), x-terminal-emulator, then
// the common ones.
std::vector<Terminal> terminals();

// Starts what opens the script and does not wait for it. Failures:
// "无法打开终端: {system text}" when `open` cannot start; where no terminal
// emulator can start, "无法打开终端: …" with the command to run by hand.
Status open_script(const std::filesystem::path& script);

}  // namespace remote
