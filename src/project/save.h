// Writing a change of the project's identity into every platform file that
// carries it. The whole update is checked before anything is read, and every
// file to edit before any is written (none may lead out of the project); then
// each labelled edit transforms one file's text, as the edits before it left
// it, and the files whose text changed are written once every edit has run:
// a text that cannot be searched ("无法搜索文件内容 {path}: …") changes no
// file. No backup, no rollback: a failed write stops the save and leaves the
// files written before it.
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

// One save's edits: the files' new texts and their change lines.
class Edit {
 public:
  explicit Edit(fs::path folder) : folder_(std::move(folder)), files_(folder_) {}

  // Whether the file may be written: "写入失败 {path}: 链接指向项目文件夹之外"
  // and the other refusals of `util::ProjectWriter::check`.
  Status check(const fs::path& file) const;
  // Transforms the file's text as the earlier edits left it, else as read; a
  // file that is missing, unreadable or not UTF-8 is left alone silently. A
  // change line when the text changed; a transformation that fails (a search
  // that gives up) fails with "无法搜索文件内容 {path}: …".
  Status apply(std::string_view label, const fs::path& file,
               const std::function<Result<std::string>(std::string_view)>& transform);
  // Writes the changed files in the order of their first change; the first
  // failure ends it.
  Status write() const;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  struct Change {
    fs::path file, real;  // as the edit names it, and resolved (util::resolve)
    std::string text;
  };
  fs::path folder_;
  util::ProjectWriter files_;
  std::vector<Change> changed_;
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
