// The probe the check sends to the Mac's login shell, the reading of its
// answer, and the hints for the usual SSH failures.
#pragma once

#include <string>
#include <string_view>

#include "remote/remote.h"

namespace remote {

// The remote command: the Mac user's own shell (else zsh) as a login shell
// reading commands from its input.
inline constexpr std::string_view kLoginShell = R"(exec "${SHELL:-/bin/zsh}" -l -s)";

// The lines written to that shell's input.
std::string probe_script();

// The values of the "MACOS=", "FLUTTER=", "XCODE=" and "POD=" lines.
RemoteInfo parse_probe(std::string_view output);

// Whether the answer holds the probe's last line ("POD=…"), so that the
// connection lasted to the end of the probe.
bool probe_complete(std::string_view output);

// The message for a failed ssh, from its standard error.
std::string failure_hint(std::string_view stderr_text);

// The message for an ssh that ended unsuccessfully in the middle of the
// probe's answer, from its standard error.
std::string cut_hint(std::string_view stderr_text);

}  // namespace remote
