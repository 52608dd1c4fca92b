/*
 * Derives the build name, the build number and the output stem from the request, falling back to
 * the pubspec, and rejects any part that could not be a single file-name component. check_names
 * runs the same derivation before a build and lets an unreadable pubspec pass.
 */
#include "builder/names.h"

#include "project/read.h"
#include "util/text.h"

namespace builder {

namespace {

std::string or_default(std::string_view given, const std::string& fallback) {
  std::string_view t = util::trim(given);
  return t.empty() ? fallback : std::string(t);
}

// Nothing when the value can stand in a file name as a part of one component.
Status one_component(std::string_view what, std::string_view value) {
  if (value.find('/') == std::string_view::npos && value.find('\0') == std::string_view::npos &&
      value != "." && value != "..")
    return {};
  // A NUL in the value is shown as a backslash and a zero, so the message stays printable.
  return fail("{} “{}” 不能用作文件名：不能含有 “/” 或 NUL 字符，也不能是 “.” 或 “..”", what,
              util::replace_all(value, std::string_view("\0", 1), "\\0"));
}

}  // namespace

Result<BuildNames> build_names(const BuildRequest& request, const project::PubspecMeta& pubspec) {
  BuildNames n;
  n.build_name = or_default(request.build_name, pubspec.version_name);
  n.build_number = or_default(request.build_number, pubspec.build_number);
  // The checks run in this order and stop at the first failure.
  for (const auto& [what, value] :
       {std::pair<std::string_view, const std::string&>{"pubspec.yaml 的 name", pubspec.name},
        {"版本号", n.build_name},
        {"构建号", n.build_number}})
    if (auto s = one_component(what, value); !s) return std::unexpected(s.error());
  // e.g. name app, build name 1.2.0 and number 7 give app_1.2.0_7.
  n.stem = util::fmt("{}_{}_{}", pubspec.name, n.build_name, n.build_number);
  return n;
}

Status check_names(const BuildRequest& request) {
  auto pubspec = project::pubspec_meta(request.project_path);
  if (!pubspec) return {};
  auto names = build_names(request, *pubspec);
  if (!names) return std::unexpected(names.error());
  return {};
}

}  // namespace builder
