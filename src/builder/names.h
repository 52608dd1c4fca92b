// The names that a build gives what it makes: the build name and number that
// flutter gets, and the stem of the output folder's name and of every
// artifact's. Each of them stands inside a file name, so none may lead out
// of the output folder.
#pragma once

#include <string>

#include "builder/request.h"
#include "project/info.h"
#include "util/result.h"

namespace builder {

struct BuildNames {
  std::string build_name, build_number;
  std::string stem;  // "{pubspec name}_{build name}_{build number}"
};

// The request's build name and number, trimmed, where they are not blank,
// else the pubspec's. Fails for the first of the pubspec name, the build
// name and the build number that is no single file-name component (holding
// "/" or a NUL character, or "." or ".."):
// "版本号 “{}” 不能用作文件名：不能含有 “/” 或 NUL 字符，也不能是 “.” 或 “..”"
// (with "构建号", "pubspec.yaml 的 name").
Result<BuildNames> build_names(const BuildRequest& request, const project::PubspecMeta& pubspec);

// The same check before a build starts, over the project's pubspec as it
// reads now; a pubspec that cannot be read passes, for the build to report.
Status check_names(const BuildRequest& request);

}  // namespace builder
