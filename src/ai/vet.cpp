/*
 * Decides whether a repair command line may run, in two passes over the same text. check_rules
 * reads it with a plain splitter: it refuses substitutions and redirections other than 2>&1, cuts
 * the line at separators and checks each segment's program, its arguments, rm paths and the git
 * and flutter subcommands. Only when that passes does check_shell_reading check the encoding and
 * hidden characters, read the line with shell_commands the way /bin/sh would, and apply the same
 * rules and per-program checks to the shell's own words. Across those commands it carries the
 * names that earlier commands assign. A refusal is a failed Status whose message names the word;
 * success is an empty Status.
 */
#include "ai/vet.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai/shell_words.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace ai {

namespace {

// Every program either pass lets run, compared after program_name strips the folder and .bat/.exe.
// yes and sudo are settled before this list is consulted, and set and export never reach it.
constexpr std::array<std::string_view, 22> kPrograms = {
    "flutter",    "dart",       "pod",  "gem",     "xcodebuild", "xcode-select", "xcrun", "brew",
    "sdkmanager", "avdmanager", "java", "keytool", "gradle",     "gradlew",      "git",   "winget",
    "setx",       "cd",         "rm",   "echo",    "which",      "where"};

// Suffixes tested against every argument of every allowed program once trailing slashes are gone,
// so "lib/main.dart" and "android/app/build.gradle/" both refuse the command.
constexpr std::array<std::string_view, 9> kProjectFiles = {
    ".dart",      "pubspec.yaml",    "build.gradle", "build.gradle.kts", "AndroidManifest.xml",
    "Info.plist", "project.pbxproj", "Podfile",      "key.properties"};

// The only things rm may remove. check_rm_path and is_cache test a path against each entry, so
// "ios/Pods" and "~/.gradle/caches/modules-2" pass while "lib" does not.
constexpr std::array<std::string_view, 13> kCaches = {
    ".gradle/caches", ".gradle/wrapper", ".gradle/daemon", ".pub-cache",
    ".dart_tool",     "build",           "ios/Pods",       "macos/Pods",
    "Pods",           "Podfile.lock",    "DerivedData",    "Library/Caches/CocoaPods",
    ".android/cache"};

bool contains(auto const& list, std::string_view s) { return std::ranges::find(list, s) != list.end(); }

// "build/" compares as "build"; a lone "/" becomes empty and then matches no cache entry.
std::string_view trim_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// NAME=value with NAME of capitals and underscores only (possibly empty).
bool is_assignment(std::string_view word) {
  // A word beginning with "-" is never an assignment, and an empty name counts, so "FOO_BAR=1" and
  // "=x" qualify while "Foo=1" and "--x=1" do not and are taken as the program or an argument.
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || word.starts_with('-')) return false;
  return std::ranges::all_of(word.substr(0, eq), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string_view program_name(std::string_view word) {
  // "/usr/local/bin/flutter" gives "flutter" and "C:\tools\gradlew.bat" gives "gradlew". ".bat"
  // comes off before ".exe", so "x.exe.bat" gives "x" but "x.bat.exe" gives "x.bat".
  std::size_t sep = word.find_last_of("/\\");
  if (sep != std::string_view::npos) word.remove_prefix(sep + 1);
  while (word.ends_with(".bat")) word.remove_suffix(4);
  while (word.ends_with(".exe")) word.remove_suffix(4);
  return word;
}

bool is_cache(std::string_view path) {
  return std::ranges::any_of(kCaches, [&](std::string_view p) {
    std::string slashed = "/" + std::string(p);
    // An entry matches the whole path, its last part after a "/", or a "/"-bounded part inside it.
    // "myapp/build" ends with "/build" and matches; "rebuild" does not.
    return path == p || path.ends_with(slashed) || path.find(slashed + "/") != std::string_view::npos;
  });
}

Status check_rm_path(std::string_view word) {
  std::string_view path = trim_slashes(word);
  // ".." is refused even when a cache name is present: "~/.pub-cache/../Documents" holds
  // "/.pub-cache/" and would otherwise pass is_cache.
  if (path.find("..") != std::string_view::npos || path.find('*') != std::string_view::npos ||
      !is_cache(path))
    return fail("rm 只能删除缓存目录，不能删除 {}", path);
  return {};
}

Status check_rm(const std::vector<std::string>& args) {
  bool any = false;
  for (const std::string& a : args) {
    // Words beginning with "-" are taken as options, so "rm -rf" with no other word fails for
    // having no path.
    if (a.starts_with('-')) continue;
    any = true;
    if (auto s = check_rm_path(a); !s) return s;
  }
  if (!any) return fail("rm 没有指定路径");
  return {};
}

Status check_segment(std::string_view segment) {
  std::vector<std::string> words = util::split_args(segment);
  // Leading NAME=value words are skipped to reach the program; a segment made only of them, or an
  // empty one, passes.
  auto program = std::ranges::find_if_not(words, is_assignment);
  if (program == words.end()) return {};
  // set and export pass this pass unexamined; check_set and check_export judge them in the shell
  // reading.
  if (*program == "set" || *program == "export") return {};
  std::string_view name = program_name(*program);
  // yes passes with any arguments, because it only prints.
  if (name == "yes") return {};
  if (name == "sudo") return fail("需要管理员权限，请复制到终端自己执行");
  if (!contains(kPrograms, name))
    return fail("不允许执行 {}（只能用 Flutter / Android / Xcode 等工具链命令）", name);

  std::vector<std::string> args(program + 1, words.end());
  for (const std::string& a : args) {
    std::string_view arg = trim_slashes(a);
    if (std::ranges::any_of(kProjectFiles, [&](std::string_view f) { return arg.ends_with(f); }))
      return fail("不允许改动项目文件 {}", arg);
  }
  if (name == "rm") return check_rm(args);
  // Only "git config" and "git --version" pass; which config keys are allowed is left to
  // check_git_config in the second pass.
  if (name == "git" && (args.empty() || (args[0] != "config" && args[0] != "--version")))
    return fail("git 只允许 git config");
  // Catches only these plain positions; "pub downgrade", "packages" and subcommands after global
  // options are caught by check_dart_words.
  if (name == "flutter" && !args.empty() &&
      (args[0] == "create" || (args[0] == "pub" && args.size() > 1 &&
                               (args[1] == "add" || args[1] == "remove" || args[1] == "upgrade"))))
    return fail("不允许修改项目依赖或创建项目");
  return {};
}

// ---- the line as /bin/sh reads it ----
//
// The rules above look at the line through a plain splitter; the shell
// expands, splits and unquotes it before anything runs. Once the rules pass,
// the line is read again the way the shell reads it, the same rules apply
// to the shell's own words, and whatever would let the shell run something
// other than what was looked at is refused.

// Variables that decide which programs, libraries, scripts or settings
// later programs load.
bool steers(std::string_view name) {
  static constexpr auto kNames = std::to_array<std::string_view>({"PATH",
                                                                  "IFS",
                                                                  "HOME",
                                                                  "CDPATH",
                                                                  "ENV",
                                                                  "BASH_ENV",
                                                                  "SHELLOPTS",
                                                                  "BASHOPTS",
                                                                  "PS4",
                                                                  "PROMPT_COMMAND",
                                                                  "ZDOTDIR",
                                                                  "XDG_CONFIG_HOME",
                                                                  "EDITOR",
                                                                  "VISUAL",
                                                                  "PAGER",
                                                                  "MANPAGER",
                                                                  "BROWSER",
                                                                  "SSH_ASKPASS",
                                                                  "SUDO_ASKPASS",
                                                                  "JAVA_TOOL_OPTIONS",
                                                                  "_JAVA_OPTIONS",
                                                                  "JDK_JAVA_OPTIONS",
                                                                  "JAVA_OPTS",
                                                                  "GRADLE_OPTS",
                                                                  "PYTHONPATH",
                                                                  "PYTHONSTARTUP",
                                                                  "PYTHONHOME",
                                                                  "PERL5LIB",
                                                                  "PERL5OPT",
                                                                  "PERLLIB",
                                                                  "RUBYOPT",
                                                                  "RUBYLIB",
                                                                  "NODE_OPTIONS",
                                                                  "FLUTTER_GIT_URL",
                                                                  "GIT_EDITOR",
                                                                  "GIT_SEQUENCE_EDITOR",
                                                                  "GIT_PAGER",
                                                                  "GIT_ASKPASS",
                                                                  "GIT_EXTERNAL_DIFF",
                                                                  "GIT_PROXY_COMMAND",
                                                                  "GIT_EXEC_PATH",
                                                                  "GIT_TEMPLATE_DIR",
                                                                  "GIT_DIR",
                                                                  "GIT_WORK_TREE",
                                                                  "GIT_ALLOW_PROTOCOL",
                                                                  "GIT_PROTOCOL_FROM_USER",
                                                                  "SHELL",
                                                                  "LESSOPEN",
                                                                  "LESSCLOSE",
                                                                  "CC",
                                                                  "CXX",
                                                                  "CPP",
                                                                  "LD"});
  // Whole families by prefix, for example LD_PRELOAD, DYLD_INSERT_LIBRARIES, GIT_CONFIG_COUNT and
  // GIT_SSH_COMMAND.
  static constexpr auto kPrefixes =
      std::to_array<std::string_view>({"LD_", "DYLD_", "BASH_FUNC_", "GIT_CONFIG", "GIT_SSH"});
  // Comparison is case-sensitive; check_set upper-cases the name first for the Windows form.
  return contains(kNames, name) ||
         std::ranges::any_of(kPrefixes, [&](std::string_view p) { return name.starts_with(p); });
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

using Words = std::span<const ShellWord>;

constexpr std::string_view kEnvironment = "不允许设置环境变量 {}（它会改变后续执行的程序）";

// export NAME=value, export NAME: the names, and no value that the shell
// would split into further words.
Status check_export(Words args) {
  for (const ShellWord& a : args) {
    // Shell assignments such as "export A=1". export A="$B" passes while export A=$B is refused
    // because its value is unquoted.
    if (!a.assigns.empty()) {
      if (steers(a.assigns)) return fail(kEnvironment, a.assigns);
      if (a.splits) return fail("export 的值里的变量要加双引号：{}", a.raw);
      continue;
    }
    // Words the shell does not take as assignments are still judged by their text: for export
    // "PATH=/tmp" the quotes leave assigns empty, yet the name before "=" is PATH and it is
    // refused.
    if (!a.fixed() || a.home) return fail(kEnvironment, a.raw);
    // Option words such as -p or -n are let through.
    if (a.text.starts_with('-')) continue;
    std::string_view name = std::string_view(a.text).substr(0, a.text.find('='));
    if (name.ends_with('+')) name.remove_suffix(1);
    if (steers(name)) return fail(kEnvironment, name);
  }
  return {};
}

// set: options that keep assignments among the arguments (bash's -k), and
// the Windows form set NAME=value, whose names are not case-sensitive.
Status check_set(Words args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& a = args[i];
    if (!a.fixed() || a.home) return fail("set 的参数里不允许用变量、通配符或花括号：{}", a.raw);
    const std::string& t = a.text;
    // "--" is not an option. "-o keyword" or "+o keyword" is refused, and so is any other option
    // word holding a 'k', such as "-ek" or "+k".
    if ((t.starts_with('-') || t.starts_with('+')) && t != "--") {
      bool o = t == "-o" || t == "+o";
      bool keyword = o && i + 1 < args.size() && args[i + 1].text == "keyword";
      if (keyword || (!o && t.find('k') != std::string::npos))
        return fail("不允许 set {}（它会把参数里的赋值交给后续执行的程序）", keyword ? "-o keyword" : t);
      continue;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Here "set path=C:\x" upper-cases to PATH and is refused, as Windows names ignore case.
    std::string name = upper(std::string_view(t).substr(0, eq));
    if (name.ends_with('+')) name.pop_back();
    if (steers(name)) return fail(kEnvironment, t.substr(0, eq));
  }
  return {};
}

Status check_rm_words(Words args) {
  bool options = true, any = false;
  for (const ShellWord& a : args) {
    // fixed_path still allows a home prefix, so "~/.gradle/caches" passes with text
    // "~/.gradle/caches", while "$HOME/x$HOME" or "build*" is refused.
    if (!a.fixed_path()) return fail("rm 的路径里不允许用变量、通配符或花括号：{}", a.raw);
    if (options && a.text == "--") {
      options = false;
      continue;
    }
    // rm on macOS takes every word after the first path as a path.
    if (options && a.text.starts_with('-') && a.text != "-") continue;
    // The first non-option word ends option parsing; a lone "-" counts as a path.
    options = false;
    any = true;
    if (auto s = check_rm_path(a.text); !s) return s;
  }
  if (!any) return fail("rm 没有指定路径");
  return {};
}

// The section and the last part of a git configuration key (both without
// regard to case, as git compares them).
bool runs_code(std::string_view key) {
  static constexpr auto kSections = std::to_array<std::string_view>(
      {"alias",      "include", "includeif", "filter",    "url",         "credential", "pager",
       "diff",       "merge",   "difftool",  "mergetool", "guitool",     "gpg",        "browser",
       "man",        "web",     "instaweb",  "sendemail", "submodule",   "remote",     "protocol",
       "uploadpack", "receive", "sequence",  "trailer",   "interactive", "ssh",        "hook"});
  static constexpr auto kCore =
      std::to_array<std::string_view>({"fsmonitor", "hookspath", "sshcommand", "pager", "editor", "askpass",
                                       "gitproxy", "alternaterefscommand", "worktree"});
  // "Core.SSHCommand" gives section "core" and name "sshcommand" and is refused. "user.name"
  // passes. A key with no dot has an empty name and is judged by its section alone, so "alias" is
  // refused.
  std::string k = util::to_lower_ascii(key);
  std::string_view section = std::string_view(k).substr(0, k.find('.'));
  std::size_t last = k.rfind('.');
  std::string_view name =
      last == std::string::npos ? std::string_view() : std::string_view(k).substr(last + 1);
  return contains(kSections, section) || (section == "core" && contains(kCore, name)) ||
         (section == "init" && name == "templatedir");
}

// git's long options may be shortened while they stay unambiguous.
bool abbreviates(std::string_view word, std::string_view option) {
  // "--f" and "--fi" both abbreviate "--file"; "--" alone is too short to abbreviate anything.
  return word.size() > 2 && word.starts_with("--") && option.starts_with(word);
}

Status check_git_config(Words args) {
  static constexpr std::array<std::string_view, 3> kRefused = {"--file", "--edit", "--rename-section"};
  static constexpr std::array<std::string_view, 5> kWithValue = {"--type", "--default", "--comment",
                                                                 "--value", "--blob"};
  static constexpr std::array<std::string_view, 7> kSubcommands = {
      "get", "set", "unset", "list", "edit", "rename-section", "remove-section"};
  bool first = true;
  // The first word that is neither an option nor the leading subcommand is the key; once it is
  // judged the loop returns, so later words are never examined. "git config --global core.editor
  // vim" is refused at "core.editor".
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view t = args[i].text;
    if (t.starts_with("--")) {
      std::string_view option = t.substr(0, t.find('='));
      for (std::string_view r : kRefused)
        if (abbreviates(option, r)) return fail("git config 不允许使用 {}", r);
      bool value =
          std::ranges::any_of(kWithValue, [&](std::string_view v) { return abbreviates(option, v); });
      // "--type bool" consumes "bool" as the option's value; "--type=bool" consumes nothing.
      if (value && option.size() == t.size()) ++i;
      continue;
    }
    if (t.starts_with('-') && t.size() > 1) {
      // Short options in one word: -f is --file, -e is --edit.
      if (t.find('f') != std::string_view::npos) return fail("git config 不允许使用 {}", "--file");
      if (t.find('e') != std::string_view::npos) return fail("git config 不允许使用 {}", "--edit");
      continue;
    }
    // Only the first non-option word may be a subcommand, so in "get alias.x" the key is still
    // judged.
    if (first && contains(kSubcommands, t)) {
      if (t == "edit") return fail("git config 不允许使用 {}", "--edit");
      if (t == "rename-section") return fail("git config 不允许使用 {}", "--rename-section");
      first = false;
      continue;
    }
    if (runs_code(t)) return fail("git config 不允许设置 {}（它会让 git 执行其他命令）", t);
    return {};  // the rest are values
  }
  return {};
}

// flutter and dart: nothing that rewrites the project's code or its
// dependencies, wherever the subcommand stands after global options.
Status check_dart_words(std::string_view program, Words args) {
  static constexpr std::array<std::string_view, 4> kPubEdits = {"add", "remove", "upgrade", "downgrade"};
  std::vector<std::string_view> words;
  bool apply = false, dry_run = false;
  for (const ShellWord& a : args) {
    // Positional words are gathered apart from options, so "flutter --verbose pub add x" still
    // yields "pub", "add".
    if (!a.text.starts_with('-'))
      words.push_back(a.text);
    else if (a.text.starts_with("--apply"))
      apply = true;
    else if (a.text == "--dry-run" || a.text == "-n")
      dry_run = true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    // "create" is refused as any positional word, not only as the subcommand.
    if (w == "create") return fail("不允许修改项目依赖或创建项目");
    if ((w == "pub" || w == "packages") && i + 1 < words.size() && contains(kPubEdits, words[i + 1]))
      return fail("不允许修改项目依赖或创建项目");
    if (w == "format" || w == "migrate" || w == "build_runner")
      return fail("不允许改写项目代码（{} {}）", program, w);
    // "dart fix" is refused unless -n or --dry-run is given without any --apply…: "dart fix
    // --dry-run" passes, "dart fix --dry-run --apply" does not.
    if (w == "fix" && (apply || !dry_run)) return fail("不允许改写项目代码（{} fix --apply）", program);
  }
  return {};
}

// keytool takes its commands without regard to case and with one or two
// dashes.
Status check_keytool_words(Words args) {
  static constexpr std::array<std::string_view, 6> kDestroying = {
      "delete", "changealias", "keypasswd", "storepasswd", "importkeystore", "selfcert"};
  for (const ShellWord& a : args) {
    if (!a.text.starts_with('-')) continue;
    std::string command = util::to_lower_ascii(a.text);
    // "-Delete" and "--delete" both reduce to "delete" and are refused.
    command.erase(0, command.find_first_not_of('-'));
    if (contains(kDestroying, command)) return fail("不允许用 keytool {} 删除或改动密钥", a.text);
  }
  return {};
}

// Names the line gives a value to before a later command reads them: prefix
// assignments, export and set.
using Assigned = std::vector<std::string>;

void note_assignments(const ShellCommand& command, Assigned& assigned) {
  // Once an "export" or "set" word is seen, every later word's text up to "=" is recorded, options
  // included. Names are upper-cased so later comparisons ignore case: "A=1 export b" records A and
  // B.
  bool declares = false;
  for (const ShellWord& w : command.words) {
    if (!w.assigns.empty()) {
      assigned.push_back(upper(w.assigns));
    } else if (declares) {
      std::string name = w.text.substr(0, w.text.find('='));
      if (name.ends_with('+')) name.pop_back();
      assigned.push_back(upper(name));
    } else {
      declares = w.text == "export" || w.text == "set";
    }
  }
}

// A word whose only expansions are variables of the user's own environment:
// the service cannot choose their values, so an argument such as
// `--android-sdk $ANDROID_HOME` names what the user's set-up names. A
// variable the line itself sets, one the shell keeps for itself (IFS, PWD,
// OLDPWD) and every other form (positional parameters, $'…', ~user,
// patterns, braces) still count as made up by the shell.
bool from_environment(const ShellWord& w, const Assigned& assigned) {
  static constexpr std::array<std::string_view, 3> kShellOwn = {"IFS", "PWD", "OLDPWD"};
  if (w.unnamed || w.pattern || w.braces) return false;
  return std::ranges::all_of(w.variables, [&](const std::string& v) {
    // A name with any lowercase letter is never counted as the environment's; the line's own names
    // are compared upper-cased, so one set as "Foo" also matches "FOO".
    bool environment_style = std::ranges::all_of(v, [](char c) { return !(c >= 'a' && c <= 'z'); });
    return environment_style && !contains(kShellOwn, v) &&
           std::ranges::find(assigned, upper(v)) == assigned.end();
  });
}

Status check_simple_command(const ShellCommand& command, const Assigned& assigned) {
  Words words = command.words;
  std::size_t p = 0;
  // Prefix assignments are vetted before the program: "PATH=/tmp flutter doctor" is refused.
  for (; p < words.size() && !words[p].assigns.empty(); ++p)
    if (steers(words[p].assigns)) return fail(kEnvironment, words[p].assigns);
  // A command of only assignments runs nothing; note_assignments records its names for later
  // commands.
  if (p == words.size()) return {};
  const ShellWord& program = words[p];
  Words args = words.subspan(p + 1);
  // A home prefix is allowed, so "~/flutter/bin/flutter" reaches the program check as "flutter".
  if (!program.fixed_path()) return fail("程序名里不允许用变量、通配符或花括号：{}", program.raw);
  if (program.text == "export") return check_export(args);
  if (program.text == "set") return check_set(args);
  std::string_view name = program_name(program.written);
  if (name == "yes") return {};
  if (name == "sudo") return fail("需要管理员权限，请复制到终端自己执行");
  // A quoted or empty name before "=" makes no assignment: the whole word is the program.
  if (program.text.find('=') != std::string::npos) name = program.text;
  // For example, a quoted 'PATH=x' leaves assigns empty and becomes the program name "PATH=x",
  // which is not listed.
  if (!contains(kPrograms, name))
    return fail("不允许执行 {}（只能用 Flutter / Android / Xcode 等工具链命令）", name);

  for (const ShellWord& a : args) {
    std::string_view arg = trim_slashes(a.text);
    if (std::ranges::any_of(kProjectFiles, [&](std::string_view f) { return arg.ends_with(f); }))
      return fail("不允许改动项目文件 {}", arg);
  }
  if (name == "rm") return check_rm_words(args);
  if (name == "cd") {
    // A cd target must name a fixed folder; only a home prefix may vary.
    for (const ShellWord& a : args)
      if (!a.fixed_path()) return fail("cd 的目录里不允许用变量、通配符或花括号：{}", a.raw);
    return {};
  }
  // A value the shell makes up could name a project file or another
  // subcommand: only what only prints may take one.
  if (name == "echo" || name == "which" || name == "where") return {};
  for (const ShellWord& a : args)
    if (!a.fixed() && !from_environment(a, assigned))
      return fail("{} 的参数里不允许用变量、通配符或花括号：{}", name, a.raw);
  if (name == "git") {
    if (args.empty() || (args[0].text != "config" && args[0].text != "--version"))
      return fail("git 只允许 git config");
    // After "config" the remaining words go to check_git_config; after "--version" they are
    // examined the same way.
    return check_git_config(args.subspan(1));
  }
  if (name == "keytool") return check_keytool_words(args);
  if (name == "flutter" || name == "dart") return check_dart_words(name, args);
  return {};
}

// Characters that do not show as themselves: controls (the line reaches the
// shell as a C string, cut at the first NUL) and the invisible format marks
// that reorder or hide text.
std::optional<char32_t> hidden_character(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    // next_code_point advances i past one code point of text that is_utf8 has already accepted.
    char32_t c = util::next_code_point(line, i);
    // A tab counts as a control here and refuses the line; only the line feed among C0 codes
    // passes.
    bool control = (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F);
    bool invisible = (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                     (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
    if (control || invisible) return c;
  }
  return std::nullopt;
}

Status check_shell_reading(std::string_view line) {
  if (!util::is_utf8(line)) return fail("命令不是有效的 UTF-8 文本");
  if (auto c = hidden_character(line)) {
    char code[16];
    // A tab, for example, is reported as "U+0009".
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
    return fail("命令里不能有控制字符或不可见字符 {}", code);
  }
  auto commands = shell_commands(line);
  if (!commands) return std::unexpected(commands.error());
  Assigned assigned;
  // Commands are checked in order and their assignments noted afterwards, so a command sees what
  // earlier commands set but not what it sets itself.
  for (const ShellCommand& c : *commands) {
    if (auto s = check_simple_command(c, assigned); !s) return s;
    note_assignments(c, assigned);
  }
  return {};
}

// The fixed rules on the line as the plain splitter reads it.
Status check_rules(std::string_view line) {
  std::string_view trimmed = util::trim(line);
  if (trimmed.empty()) return fail("命令为空");
  // A purely textual scan: a backtick, "$(" or "%(" anywhere refuses the line, even inside single
  // quotes.
  if (trimmed.find('`') != std::string_view::npos || trimmed.find("$(") != std::string_view::npos ||
      trimmed.find("%(") != std::string_view::npos)
    return fail("不允许使用命令替换");
  // Every "2>&1" is removed before the search, so in "flutter doctor 2>&1 > out" the ">" that
  // remains is refused.
  std::string rest = util::replace_all(trimmed, "2>&1", "");
  if (rest.find_first_of("<>") != std::string::npos) return fail("不允许重定向写文件");

  // "&&" and "||" are tried before the single characters, so each matches as one separator; the
  // empty segments between adjacent separators pass check_segment.
  static const util::Regex separators(R"(&&|\|\||[;&|\n])");
  // A line that cannot be searched is refused: never run unchecked.
  auto found = util::ctx(separators.find_all(rest), "无法检查命令");
  if (!found) return std::unexpected(found.error());
  std::size_t from = 0;
  for (const util::Match& m : *found) {
    if (auto s = check_segment(std::string_view(rest).substr(from, m.start() - from)); !s) return s;
    from = m.end();
  }
  return check_segment(std::string_view(rest).substr(from));
}

}  // namespace

Status check_command(std::string_view line) {
  // The shell reading runs only after the plain rules pass, and both must pass.
  if (auto s = check_rules(line); !s) return s;
  return check_shell_reading(line);
}

}  // namespace ai
