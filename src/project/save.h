// Writing a change of the project's identity into every platform file that
// carries it. The whole update is checked before anything is read, and every
// file to edit before any is written (none may lead out of the project); then
// each labelled edit reads one file, transforms its text and writes it back
// only when the text changed. No backup, no rollback: a failed write, or a
// text that cannot be searched ("无法搜索文件内容 {path}: …"), stops the save
// and leaves the earlier edits in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "project/update.h"
#include "util/project_writer.h"
#include "util/result.h"

namespace project {

namespace fs = std::filesystem;

// The first malformed value's message, in the fixed order of the checks;
// "无法检查「{value}」: …" for a value that cannot be searched.
Status validate(const ConfigUpdate& u);

// The change lines ("{label} → {relative path}") of the files rewritten.
Result<std::vector<std::string>> save(const std::string& folder, const ConfigUpdate& u);

// One save's edits: rewrites files and collects their change lines.
class Edit {
 public:
  explicit Edit(fs::path folder) : folder_(std::move(folder)), files_(folder_) {}

  // Whether the file may be written: "写入失败 {path}: 链接指向项目文件夹之外"
  // and the other refusals of `util::ProjectWriter::check`.
  Status check(const fs::path& file) const;
  // A file that is missing, unreadable or not UTF-8 is left alone silently; a
  // transformation that fails (a search that gives up) fails with
  // "无法搜索文件内容 {path}: …".
  Status apply(std::string_view label, const fs::path& file,
               const std::function<Result<std::string>(std::string_view)>& transform);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  fs::path folder_;
  util::ProjectWriter files_;
  std::vector<std::string> lines_;
};

// The transformations fail with PCRE2's message where it gives up a search.
// "{key} = {value}" in place of the key's line, else appended at the end.
Result<std::string> set_xcconfig(std::string_view text, std::string_view key, std::string_view value);
// Every setting equal to `from`, or `from` followed by a dot and more, moved
// to `to`; an empty `from` changes nothing.
Result<std::string> replace_bundle_ids(std::string_view text, std::string_view from, std::string_view to);
// The first VALUE line of the key with the new value (quotes doubled).
Result<std::string> set_rc(std::string_view text, std::string_view key, std::string_view value);
// The name as the content of a C++ wide string literal.
std::string encode_cpp_wide(std::string_view name);

}  // namespace project
