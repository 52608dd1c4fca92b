/*
 * Imports the login shell's environment by running one script through the user's shell as an
 * interactive login shell, under a time and size bound. The script prints the search path and each
 * captured variable between markers. The marked output is parsed and the path is merged with the
 * program's own PATH and fixed tool folders. refresh_env does the slow import with no lock held
 * and takes the unique lock only to store the result. shell_env hands out copies under a shared
 * lock and imports only while nothing is cached yet.
 */
#include "util/shell_env.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "platform/dirs.h"
#include "util/deadlines.h"
#include "util/environ.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace util {

namespace {

std::shared_mutex cache_lock;
// Empty until the first refresh_env stores a value; an empty cache is what makes shell_env import.
std::optional<ShellEnv> cache;  // guarded by cache_lock

// Must equal the literal marker that login_script writes around the path, because
// parse_login_output searches for this constant.
constexpr std::string_view kPathMarker = "__KMB__";

}  // namespace

std::string login_script() {
  // Each value goes in as printf's argument, not its format, so a % or a backslash in the value is
  // printed as it stands.
  std::string s = "printf '__KMB__%s__KMB__' \"$PATH\";";
  for (auto name : kCapturedVars) {
    std::string n(name);
    // The name is pasted into the script unquoted; it comes only from the constant kCapturedVars.
    s += " printf '__KMV__" + n + "=%s__KMV__' \"$" + n + "\";";
  }
  return s;
}

Result<std::optional<std::pair<std::string, EnvPairs>>> parse_login_output(std::string_view output) {
  std::size_t open = output.find(kPathMarker);
  // A missing marker is an empty optional rather than a failure, so the import yields nothing
  // without an error line.
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + kPathMarker.size();
  std::size_t close = output.find(kPathMarker, start);
  if (close == std::string_view::npos) return std::nullopt;

  // The lazy group stops each value at its own closing marker, so values printed side by side are
  // not merged into one match.
  static const Regex var(R"(__KMV__([A-Z_]+)=(.*?)__KMV__)");
  auto found = var.find_all(output);
  if (!found) return std::unexpected(found.error());
  EnvPairs vars;
  for (const auto& m : *found)
    if (!m.group(2).empty()) vars.emplace_back(m.group(1), m.group(2));
  // The path is whatever lies between the first two path markers.
  return std::pair{std::string(output.substr(start, close - start)), std::move(vars)};
}

std::optional<std::pair<std::string, EnvPairs>> login_shell_env() {
  std::string program = own_var("SHELL").value_or("/bin/zsh");
  Command shell(program);
  shell.arg("-ilc").arg(login_script());
  shell.in = Stdio::null;
  shell.err = Stdio::null;
  // An interactive shell started from a terminal would stop itself (SIGTTIN)
  // in a process group that is not the terminal's: without a terminal of
  // its own it runs on.
  shell.own_session = true;
  // A start-up file that prints without end or never returns costs no more
  // than these bounds; the import then yields nothing.
  auto out = exec(std::move(shell), Bounds(deadlines().login_shell, kLoginOutputBytes));
  // A failure to run the shell and a failure to parse its output both end up as one error string,
  // handled below.
  auto parsed = out ? parse_login_output(out->stdout) : std::unexpected(out.error());
  if (!parsed) {
    // A shell that could not be started is skipped silently; any other failure prints one line.
    if (!failed_to_start(parsed.error()))
      std::fprintf(stderr, "kelpmoor: login shell %s: %s; children get the program's own search path\n",
                   program.c_str(), parsed.error().c_str());
    return std::nullopt;
  }
  return *parsed;
}

std::string merge_search_path(std::string_view login_path, const std::optional<std::string>& own_path,
                              const std::optional<std::filesystem::path>& home) {
  // Order sets precedence: login path, then own PATH, then the fixed folders, because the first
  // copy of an entry is the one kept.
  std::vector<std::string> candidates = split(login_path, ':');
  if (own_path)
    for (auto& f : split(*own_path, ':')) candidates.push_back(std::move(f));
  for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    candidates.emplace_back(f);
  if (home)
    for (const char* f :
         {"development/flutter/bin", "flutter/bin", ".pub-cache/bin", ".rbenv/shims", ".gem/bin"})
      candidates.push_back(lossy_utf8((*home / f).native()));

  std::vector<std::string> kept;
  for (auto& c : candidates) {
    if (c.empty()) continue;
    bool seen = false;
    // Keeps the first occurrence. For example, login "/a:/b" with own "/b::/c" yields "/a:/b:/c",
    // followed by the fixed folders not yet listed.
    for (const auto& k : kept) seen = seen || k == c;
    if (!seen) kept.push_back(std::move(c));
  }
  return join(kept, ":");
}

void refresh_env() {
  auto login = login_shell_env();
  ShellEnv fresh;
  // Without an import the empty login path splits into one empty piece, which the merge drops.
  fresh.path = merge_search_path(login ? std::string_view(login->first) : std::string_view(), own_var("PATH"),
                                 platform::dirs::home());
  if (login) fresh.vars = std::move(login->second);
  // Taken only after the shell has ended, so readers are never blocked by the import.
  std::unique_lock l(cache_lock);
  cache = std::move(fresh);
}

ShellEnv shell_env() {
  {
    std::shared_lock l(cache_lock);
    if (cache) return *cache;
  }
  // Runs outside any lock; the shared lock is taken again only to read what was stored.
  refresh_env();
  std::shared_lock l(cache_lock);
  return cache ? *cache : ShellEnv{};
}

}  // namespace util
