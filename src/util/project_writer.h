// Writes, folder creations and deletions bound to one project folder. A
// project arrives from a clone or a shared folder with its symbolic links, so
// every path is resolved first (each link on the way and the file's own link
// followed as far as they exist, `util::resolve`) and must then lie inside
// the project folder, itself resolved. Links that stay inside keep working:
// the file they lead to is written and the link kept.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/files.h"
#include "util/result.h"

namespace util {

class ProjectWriter {
 public:
  explicit ProjectWriter(const fs::path& root);

  // Why `path` may not be written, or nothing: "链接指向项目文件夹之外", or
  // the system's text when its links cannot be followed. Commands that know
  // their files check them all before they write any.
  Status check(const fs::path& path) const;

  // `util::write` inside the project, refused as `check` refuses, with its
  // messages: "创建目录失败 {folder}: …", "写入失败 {path}: …" (a target that
  // is no regular file among them).
  Status write(const fs::path& path, std::string_view bytes, Access access = Access::as_before) const;

  // `util::create_dirs` and `util::replace_file` inside the project, for
  // callers that word their own messages: each failure is the reason alone.
  Status create_dirs(const fs::path& dir) const;
  Status replace(const fs::path& path, std::string_view bytes) const;

  // Deletes the entry itself (a link, not what it leads to) when its folder
  // lies inside the project; anything else is left, and so is a failure.
  void remove(const fs::path& path) const;

 private:
  // The path resolved, when it lies inside the project (the folder itself
  // too where `or_root`), else the refusal.
  Result<fs::path> inside(const fs::path& path, bool or_root = false) const;

  Result<fs::path> root_;
};

}  // namespace util
