#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include "util/text.h"

namespace util {

std::string errno_text(int err) {
  // Like the system's own messages: "No such file or directory (os error 2)".
  return fmt("{} (os error {})", std::strerror(err), err);
}

Status write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// A temporary file of our own naming for `name`: "." + name + ".tmp" and digits.
bool is_own_temp(std::string_view entry, std::string_view name) {
  if (!entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(".tmp")) return false;
  entry.remove_prefix(4);
  return !entry.empty() && entry.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the temporary files that interrupted writes of `name` left in
// `dir` (a process killed between writing and renaming). One changed within
// the last minute may belong to a write still under way and stays.
void remove_stale_temps(const fs::path& dir, std::string_view name) {
  const std::time_t stale = std::time(nullptr) - 60;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_own_temp(it->path().filename().native(), name)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < stale)
      ::unlink(it->path().c_str());
  }
}

}  // namespace

Result<fs::path> resolve(const fs::path& path) {
  std::error_code ec;
  fs::path whole = fs::absolute(path, ec);
  if (ec) return fail("{} (os error {})", ec.message(), ec.value());
  // Components still to walk, front first; a link's target is put before them.
  std::deque<fs::path> todo(std::next(whole.begin()), whole.end());
  fs::path done = whole.root_path();
  bool exists = true;  // whether `done` exists: past the first missing part the rest is text
  int links = 0;
  while (!todo.empty()) {
    fs::path part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    struct stat st {};
    // What cannot be looked at (missing, below a file, in a folder that may
    // not be searched) is taken as written: no link can be followed there.
    if (!exists || ::lstat(next.c_str(), &st) != 0) {
      exists = false;
      done = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    // As the system counts them: more than 40 links on one way is a loop.
    if (++links > 40) return std::unexpected(errno_text(ELOOP));
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return fail("{} (os error {})", ec.message(), ec.value());
    if (target.has_root_directory()) done = target.root_path();
    for (auto it = target.end(); it != target.begin();) {
      --it;
      if (!it->has_root_directory() && !it->has_root_name()) todo.push_front(*it);
    }
  }
  return done;
}

namespace {

std::string_view kind_text(mode_t mode) {
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISCHR(mode)) return "字符设备";
  if (S_ISBLK(mode)) return "块设备";
  if (S_ISDIR(mode)) return "文件夹";
  return "特殊文件";
}

// Makes the data and the size of the open file durable: 0, or the errno
// value of the failure. On Apple systems fsync only hands the data to the
// drive, which may hold it in its cache past a power cut; F_FULLFSYNC has the
// drive write it out, and where the file system refuses that, fsync is what
// there is.
int sync_fd(int fd) {
#ifdef __APPLE__
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Makes a rename in the folder durable. A file system that cannot sync a
// folder (EINVAL) has no such step to take.
Status sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  int err = sync_fd(fd);
  ::close(fd);
  if (err != 0 && err != EINVAL) return std::unexpected(errno_text(err));
  return {};
}

// Replaces the file at `path`, whose links are already followed, with what
// `fill` writes into the new file. The new file's data reaches the disk
// before it takes the old one's name, and the rename before the answer, so a
// power cut leaves the old file or the new one, never an empty one.
// Whether what stands at `path` (links already followed) may be replaced:
// nothing, or a regular file that the process may write. `st` gets its
// status when there is one.
Result<bool> replaceable(const fs::path& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0) return false;
  // Only a regular file is ever replaced: a device, a pipe or a folder stays
  // what it is, and nothing is made beside it.
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件（{}）", kind_text(st.st_mode));
  // Replacing the file is no licence to write it: one the process may not
  // write fails as writing it in place would, and stays as it is.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(errno_text(errno));
  return true;
}

// Digits that make a temporary name of this process's unlikely to be taken.
std::string temp_digits() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000);
}

Status replace_resolved(const fs::path& path, const FileFiller& fill, Access access) {
  struct stat st {};
  auto exists = replaceable(path, st);
  if (!exists) return std::unexpected(exists.error());
  fs::path dir = path.parent_path();
  std::string name = path.filename().native();
  remove_stale_temps(dir, name);
  fs::path tmp = dir / ("." + name + ".tmp" + temp_digits());
  bool owner_only = access == Access::owner_only;
  mode_t mode = *exists ? st.st_mode & (owner_only ? 0700 : 07777) : (owner_only ? 0600 : 0666);
  // The new bytes are never open to more readers than the old file was.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
  if (fd < 0) return std::unexpected(errno_text(errno));
  Status s;
  if (*exists && ::fchmod(fd, mode) != 0) s = std::unexpected(errno_text(errno));
  if (s) s = fill(fd);
  if (int err = s ? sync_fd(fd) : 0; err != 0) s = std::unexpected(errno_text(err));
  if (::close(fd) != 0 && s) s = std::unexpected(errno_text(errno));
  if (s && ::rename(tmp.c_str(), path.c_str()) != 0) s = std::unexpected(errno_text(errno));
  if (!s) {
    ::unlink(tmp.c_str());
    return s;
  }
  return sync_dir(dir);
}

FileFiller bytes_filler(std::string_view bytes) {
  return [bytes](int fd) { return write_all(fd, bytes); };
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view bytes, Access access) {
  return replace_file_with(path, bytes_filler(bytes), access);
}

Status replace_file_with(const fs::path& path, const FileFiller& fill, Access access) {
  // A symbolic link stays a link: the file it leads to is replaced.
  auto real = resolve(path);
  if (!real) return std::unexpected(real.error());
  return replace_resolved(*real, fill, access);
}

Status replace_file_by(const fs::path& path, const FileMaker& make) {
  auto shown = [&](Status s) { return ctx(std::move(s), "写入失败 {}", path_text(path)); };
  auto real = resolve(path);
  if (!real) return shown(std::unexpected(real.error()));
  struct stat st {};
  if (auto ok = replaceable(*real, st); !ok) return shown(std::unexpected(ok.error()));
  const fs::path dir = real->parent_path();
  const fs::path tmp =
      dir / ("." + real->stem().native() + ".tmp" + temp_digits() + real->extension().native());
  Status s = make(tmp);
  if (s) {
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : sync_fd(fd);
    if (fd >= 0) ::close(fd);
    if (err == 0 && ::rename(tmp.c_str(), real->c_str()) != 0) err = errno;
    if (err != 0) s = shown(std::unexpected(errno_text(err)));
  }
  if (!s) {
    ::unlink(tmp.c_str());
    return s;
  }
  return shown(sync_dir(dir));
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("{} (os error {})", ec.message(), ec.value());
  return {};
}

Status write(const fs::path& path, std::string_view bytes, Access access) {
  // The folders made are those of the file the links lead to.
  auto real = resolve(path);
  if (!real) return fail("写入失败 {}: {}", path, real.error());
  if (path.has_parent_path()) {
    if (auto s = create_dirs(real->parent_path()); !s) return ctx(s, "创建目录失败 {}", path.parent_path());
  }
  return ctx(replace_resolved(*real, bytes_filler(bytes), access), "写入失败 {}", path);
}

namespace {

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return fmt("{} MiB", bytes >> 20);
  if (bytes % (1 << 10) == 0) return fmt("{} KiB", bytes >> 10);
  return fmt("{} 字节", bytes);
}

std::unexpected<std::string> too_large(std::string_view name, std::uint64_t size, std::uint64_t limit) {
  return fail("{} 过大（{} 字节），超过读取上限 {}", lossy_utf8(name), size, size_text(limit));
}

// The refusal of what `st` describes, or nothing when it may be read.
Status readable(std::string_view name, const struct stat& st, std::uint64_t limit) {
  if (!S_ISREG(st.st_mode)) return fail("{} 不是普通文件（{}）", lossy_utf8(name), kind_text(st.st_mode));
  if (auto size = static_cast<std::uint64_t>(st.st_size); size > limit) return too_large(name, size, limit);
  return {};
}

std::string shown_name(const fs::path& path) {
  return path.has_filename() ? path.filename().native() : path.native();
}

}  // namespace

Status check_readable(const fs::path& path, std::uint64_t limit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  return readable(shown_name(path), st, limit);
}

namespace {

// Opens the entry for reading. O_NONBLOCK: a pipe swapped in since it was
// looked at must not block the open; for a regular file it changes nothing.
Result<int> open_entry(int dir_fd, const std::string& name, bool follow) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  int fd = ::openat(dir_fd, name.c_str(), flags);
  if (fd < 0) return std::unexpected(errno_text(errno));
  return fd;
}

// Reads the open file whole into `out`, refused as `readable` refuses what
// it now is. Straight into the string, sized from the file's length (one
// more byte, so that the end is seen without growing), nothing filled in
// first; a file that grows meanwhile is read on, but never past the limit.
Status read_opened(int fd, std::string_view shown, std::uint64_t limit, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (auto s = readable(shown, st, limit); !s) return s;
  const std::size_t most = static_cast<std::size_t>(limit) + 1;
  std::size_t size = std::min(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096), most);
  std::size_t used = 0;
  int err = 0;
  bool end = false;
  out.clear();
  while (!end && !err) {
    if (used == size) {
      if (used == most) return too_large(shown, used, limit);
      size = std::min(size * 2, most);
    }
    out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
      while (used < n) {
        ssize_t got = ::read(fd, p + used, n - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) err = errno;
        if (got <= 0) {
          end = true;
          break;
        }
        used += static_cast<std::size_t>(got);
      }
      return used;
    });
  }
  if (err) return std::unexpected(errno_text(err));
  return {};
}

}  // namespace

Status read_listed_file(int dir_fd, const std::string& name, bool follow, std::uint64_t limit,
                        std::string& out) {
  auto fd = open_entry(dir_fd, name, follow);
  if (!fd) return std::unexpected(fd.error());
  Status s = read_opened(*fd, shown_name(fs::path(name)), limit, out);
  ::close(*fd);
  return s;
}

Result<std::string> read_file(const fs::path& path, std::uint64_t limit) {
  // Looked at before it is opened: opening a pipe for reading waits for a
  // writer, and opening a device may do anything.
  if (auto s = check_readable(path, limit); !s) return std::unexpected(s.error());
  std::string out;
  if (auto s = read_listed_file(AT_FDCWD, path.native(), true, limit, out); !s)
    return std::unexpected(s.error());
  return out;
}

namespace {

// The path as text with "/" between its components. Only the system's own
// separator is replaced: where that is "/" (macOS, Linux) a backslash is an
// ordinary character of a file name and stays.
std::string slashed(const fs::path& path) {
  if constexpr (fs::path::preferred_separator == '/')
    return path_text(path);
  else
    return path_text(fs::path(path.generic_wstring()));
}

}  // namespace

std::string rel(const fs::path& base, const fs::path& path) {
  auto b = base.begin(), p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    // A trailing separator leaves an empty last component: it matches anything.
    if (b->empty() && std::next(b) == base.end()) break;
    if (p == path.end() || *b != *p) return slashed(path);
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return slashed(rest);
}

bool lies_within(const fs::path& base, const fs::path& path) {
  fs::path rest = path.lexically_normal().lexically_relative(base.lexically_normal());
  return !rest.empty() && rest != "." && *rest.begin() != "..";
}

bool resolves_within(const fs::path& base, const fs::path& path) {
  auto b = resolve(base);
  auto p = resolve(path);
  return b && p && lies_within(*b, *p);
}

std::string xml_escape(std::string_view text) {
  std::string s = replace_all(text, "&", "&amp;");
  s = replace_all(s, "<", "&lt;");
  s = replace_all(s, ">", "&gt;");
  return replace_all(s, "\"", "&quot;");
}

std::string xml_unescape(std::string_view text) {
  std::string s = replace_all(text, "&lt;", "<");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&quot;", "\"");
  s = replace_all(s, "&apos;", "'");
  return replace_all(s, "&amp;", "&");
}

void append_base64(std::string& out, std::string_view in) {
  static constexpr char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = out.size();
  out.resize(at + (in.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    *o++ = tbl[v >> 18];
    *o++ = tbl[(v >> 12) & 63];
    *o++ = tbl[(v >> 6) & 63];
    *o++ = tbl[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = b(i) << 16;
    *o++ = tbl[v >> 18];
    *o++ = tbl[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (i + 2 == in.size()) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    *o++ = tbl[v >> 18];
    *o++ = tbl[(v >> 12) & 63];
    *o++ = tbl[(v >> 6) & 63];
    *o++ = '=';
  }
}

Result<std::string> data_url(const fs::path& path) {
  std::string ext = path.extension().native();
  if (ext.size() <= 1) return fail("{} 没有扩展名", lossy_utf8(shown_name(path)));
  auto bytes = read_file(path, kMaxPictureSize);
  if (!bytes) return std::unexpected(bytes.error());
  ext = to_lower_ascii(ext.substr(1));
  std::string_view type = "image/png";
  if (ext == "jpg" || ext == "jpeg")
    type = "image/jpeg";
  else if (ext == "webp")
    type = "image/webp";
  // One string, reserved whole: a picture's text is large (a 1024 px icon
  // makes a quarter of a megabyte), and every copy of it costs.
  std::string url;
  url.reserve(16 + type.size() + (bytes->size() + 2) / 3 * 4);
  url += "data:";
  url += type;
  url += ";base64,";
  append_base64(url, *bytes);
  return url;
}

}  // namespace util
