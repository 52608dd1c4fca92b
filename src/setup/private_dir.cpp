/*
 * Creates a fresh folder under a parent with mkdtemp, checks that only the current user can reach
 * it, and owns it. The destructor deletes the whole tree unless release has handed the path to
 * someone else.
 */
#include "setup/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/files.h"

namespace setup {

namespace fs = std::filesystem;

Result<PrivateDir> PrivateDir::make(const fs::path& parent, std::string_view prefix) {
  // mkdtemp replaces the six trailing X's in place, so the prefix "vellacor-brew-" gives a name
  // such as "vellacor-brew-" followed by six characters.
  std::string name = (parent / prefix).string() + "XXXXXX";
  if (!::mkdtemp(name.data())) return std::unexpected(util::errno_text(errno));
  // The path is wrapped before the checks, so a failed check still removes the folder that was
  // just created.
  PrivateDir dir{fs::path(name)};
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return std::unexpected(util::errno_text(errno));
  // lstat does not follow a link. The entry must be a directory owned by the effective user with
  // no group or other permission bits, and any other case fails as EPERM.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(util::errno_text(EPERM));
  return dir;
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The path is swapped for an empty one, so the destructor deletes nothing afterwards.
fs::path PrivateDir::release() { return std::exchange(path_, fs::path()); }

}  // namespace setup
