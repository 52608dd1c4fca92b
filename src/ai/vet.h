// Command vetting: the shell command lines an AI service proposes run only
// when they pass these fixed rules (tool-chain programs only, harmless
// arguments, no substitution, no redirection, no project files, no sudo).
#pragma once

#include <string_view>

#include "util/result.h"

namespace ai {

// Passes, or fails with the first refusal's message. Pure: reads no file and
// runs nothing.
Status check_command(std::string_view line);

}  // namespace ai
