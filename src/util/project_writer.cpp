/*
 * Confines writes, folder creation and deletion to one project folder. The root is resolved once.
 * Each operation first passes its path through inside, which resolves the path and refuses any
 * result outside that root, and only then calls the util function.
 */
#include "util/project_writer.h"

#include <system_error>

namespace util {

// A root that cannot be resolved is kept as the failure, and every later call answers with it.
ProjectWriter::ProjectWriter(const fs::path& root) : root_(resolve(root)) {}

Result<fs::path> ProjectWriter::inside(const fs::path& path, bool or_root) const {
  if (!root_) return std::unexpected(root_.error());
  auto real = resolve(path);
  if (!real) return real;
  if (!lies_within(*root_, *real) && !(or_root && *real == *root_)) return fail("链接指向项目文件夹之外");
  return real;
}

Status ProjectWriter::check(const fs::path& path) const {
  auto real = inside(path);
  if (!real) return std::unexpected(real.error());
  return {};
}

Status ProjectWriter::create_dirs(const fs::path& dir) const {
  auto real = inside(dir, true);
  if (!real) return std::unexpected(real.error());
  return util::create_dirs(*real);
}

Status ProjectWriter::replace(const fs::path& path, std::string_view bytes) const {
  auto real = inside(path);
  if (!real) return std::unexpected(real.error());
  return replace_file(*real, bytes);
}

Status ProjectWriter::write(const fs::path& path, std::string_view bytes, Access access) const {
  if (auto real = inside(path); !real) return fail("写入失败 {}: {}", path, real.error());
  return util::write(path, bytes, access);
}

void ProjectWriter::remove(const fs::path& path) const {
  // Only the folder is resolved, so an entry that is itself a link is removed rather than
  // followed.
  auto folder = inside(path.parent_path(), true);
  if (!folder) return;
  std::error_code ignored;
  fs::remove(*folder / path.filename(), ignored);
}

}  // namespace util
