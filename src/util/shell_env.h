// The login shell's environment: its search path and six variables, imported
// by running the user's shell once as an interactive login shell, merged with
// the program's own search path and fixed tool folders, and kept in one
// process-wide cache that every child process is prepared with.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace util {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct ShellEnv {
  std::string path;  // the merged search path, folders joined with ":"
  EnvPairs vars;     // captured variables with a non-empty value, in the shell's order
};

// The variables taken from the login shell, in the order they are asked for.
inline constexpr std::array<std::string_view, 6> kCapturedVars = {
    "PUB_HOSTED_URL", "FLUTTER_STORAGE_BASE_URL", "JAVA_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "LANG"};

// The one-line script the login shell runs; its output carries the markers.
std::string login_script();

// The values between the markers of the login shell's output: its search
// path and the captured variables, or nothing when the search-path markers
// are missing. Fails with PCRE2's message where it gives up a search: the
// variables are not known, and neither is the whole import.
Result<std::optional<std::pair<std::string, EnvPairs>>> parse_login_output(std::string_view output);

// How much of the login shell's output the import keeps.
inline constexpr std::size_t kLoginOutputBytes = std::size_t{1} << 20;

// Runs `$SHELL -ilc script` (else /bin/zsh) with the program's own
// environment and reads its marked output; nothing when the shell cannot be
// started, when its output lacks the markers, or when it has not ended within
// its deadline (deadlines().login_shell): it is then killed with its process
// group, and a line on standard error names the shell and the deadline.
std::optional<std::pair<std::string, EnvPairs>> login_shell_env();

// The login search path, then the program's own PATH, then the fixed tool
// folders (five of them under `home`, left out when there is no home), with
// empty and repeated entries dropped.
std::string merge_search_path(std::string_view login_path, const std::optional<std::string>& own_path,
                              const std::optional<std::filesystem::path>& home);

// Imports the login shell's environment and replaces the cached value. Never
// fails; blocks while the shell runs, with no lock held.
void refresh_env();

// A copy of the cached value; refreshes first when the cache is empty.
ShellEnv shell_env();

}  // namespace util
