#include "ai/vet.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace ai {

namespace {

constexpr std::array<std::string_view, 22> kPrograms = {
    "flutter",    "dart",       "pod",  "gem",     "xcodebuild", "xcode-select", "xcrun", "brew",
    "sdkmanager", "avdmanager", "java", "keytool", "gradle",     "gradlew",      "git",   "winget",
    "setx",       "cd",         "rm",   "echo",    "which",      "where"};

constexpr std::array<std::string_view, 9> kProjectFiles = {
    ".dart",      "pubspec.yaml",    "build.gradle", "build.gradle.kts", "AndroidManifest.xml",
    "Info.plist", "project.pbxproj", "Podfile",      "key.properties"};

constexpr std::array<std::string_view, 13> kCaches = {
    ".gradle/caches", ".gradle/wrapper", ".gradle/daemon", ".pub-cache",
    ".dart_tool",     "build",           "ios/Pods",       "macos/Pods",
    "Pods",           "Podfile.lock",    "DerivedData",    "Library/Caches/CocoaPods",
    ".android/cache"};

bool contains(auto const& list, std::string_view s) { return std::ranges::find(list, s) != list.end(); }

std::string_view trim_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// NAME=value with NAME of capitals and underscores only (possibly empty).
bool is_assignment(std::string_view word) {
  std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || word.starts_with('-')) return false;
  return std::ranges::all_of(word.substr(0, eq), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string_view program_name(std::string_view word) {
  std::size_t sep = word.find_last_of("/\\");
  if (sep != std::string_view::npos) word.remove_prefix(sep + 1);
  while (word.ends_with(".bat")) word.remove_suffix(4);
  while (word.ends_with(".exe")) word.remove_suffix(4);
  return word;
}

bool is_cache(std::string_view path) {
  return std::ranges::any_of(kCaches, [&](std::string_view p) {
    std::string slashed = "/" + std::string(p);
    return path == p || path.ends_with(slashed) || path.find(slashed + "/") != std::string_view::npos;
  });
}

Status check_rm(const std::vector<std::string>& args) {
  bool any = false;
  for (const std::string& a : args) {
    if (a.starts_with('-')) continue;
    any = true;
    std::string_view path = trim_slashes(a);
    if (path.find("..") != std::string_view::npos || path.find('*') != std::string_view::npos ||
        !is_cache(path))
      return fail("rm 只能删除缓存目录，不能删除 {}", path);
  }
  if (!any) return fail("rm 没有指定路径");
  return {};
}

Status check_segment(std::string_view segment) {
  std::vector<std::string> words = util::split_args(segment);
  auto program = std::ranges::find_if_not(words, is_assignment);
  if (program == words.end()) return {};
  if (*program == "set" || *program == "export") return {};
  std::string_view name = program_name(*program);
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
  if (name == "git" && (args.empty() || (args[0] != "config" && args[0] != "--version")))
    return fail("git 只允许 git config");
  if (name == "flutter" && !args.empty() &&
      (args[0] == "create" || (args[0] == "pub" && args.size() > 1 &&
                               (args[1] == "add" || args[1] == "remove" || args[1] == "upgrade"))))
    return fail("不允许修改项目依赖或创建项目");
  return {};
}

}  // namespace

Status check_command(std::string_view line) {
  std::string_view trimmed = util::trim(line);
  if (trimmed.empty()) return fail("命令为空");
  if (trimmed.find('`') != std::string_view::npos || trimmed.find("$(") != std::string_view::npos ||
      trimmed.find("%(") != std::string_view::npos)
    return fail("不允许使用命令替换");
  std::string rest = util::replace_all(trimmed, "2>&1", "");
  if (rest.find_first_of("<>") != std::string::npos) return fail("不允许重定向写文件");

  static const util::Regex separators(R"(&&|\|\||[;&|\n])");
  std::size_t from = 0;
  for (const util::Match& m : separators.find_all(rest)) {
    if (auto s = check_segment(std::string_view(rest).substr(from, m.start() - from)); !s) return s;
    from = m.end();
  }
  return check_segment(std::string_view(rest).substr(from));
}

}  // namespace ai
