// The installer's environment: the marked block of the user's shell profile,
// the program's own variables and search path, and the Flutter mirror
// variables of a single command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/process.h"
#include "util/result.h"

namespace setup {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view PROFILE_START = "# >>> Vellacor Flutter 环境 >>>";
inline constexpr std::string_view PROFILE_END = "# <<< Vellacor Flutter 环境 <<<";

// The largest shell profile that is read (and rewritten): far more than any
// user keeps, while reading the block costs an entry for every line and
// every folder of its search path.
inline constexpr std::uint64_t kMaxProfileSize = std::uint64_t{1} << 20;

// The shell profile: with a SHELL that ends with "bash", the first of
// ~/.bash_profile, ~/.bash_login and ~/.profile that exists (the one a bash
// login shell reads), ~/.bash_profile when none does; else ~/.zshrc.
std::filesystem::path profile_path();

// The profile text with the block rewritten: the old block's variables and
// folders merged with the given ones (a given variable replaces the old one
// and goes last; a new folder goes to the front).
std::string merge_profile(std::string_view text, const EnvVars& vars,
                          const std::vector<std::string>& folders);

// Sets the variables (except values holding a command substitution "$(",
// which only a shell can evaluate) and puts the folders at the front of PATH
// in the program's own environment, then rewrites the profile's block. The
// failure is util::write's, or "读取失败 {profile}: …" for a profile that is
// there but cannot be read (it stays as it is); the environment keeps its
// changes.
Status persist_env(const EnvVars& vars, const std::vector<std::filesystem::path>& folders);

// Sets PUB_HOSTED_URL and FLUTTER_STORAGE_BASE_URL to the Flutter mirrors on
// this one command.
void mirror_env(util::Command& command);

}  // namespace setup
