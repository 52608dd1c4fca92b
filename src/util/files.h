// File, path, XML and data-URL helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

// The path made absolute, with every symbolic link on its way and its own
// followed as far as they exist (a dangling link to its target), "." and ".."
// resolved; from the first component that is missing (or cannot be looked
// at) on, the rest is taken as written. Failure: the system's text for more
// than 40 links on the way.
Result<fs::path> resolve(const fs::path& path);

// Who may read and write the file that `write` and `replace_file` write.
enum class Access {
  as_before,   // a new file 0666 before the file-creation mask, an old one keeps its mode
  owner_only,  // for secrets: a new file 0600, an old one keeps only its owner's bits, and the
               // new bytes are never open to anyone else on the way
};

// Creates the missing parent folders, then writes the whole file. The bytes go
// to a temporary file beside the target that is renamed over it (keeping an
// existing file's permission bits), so a failure leaves the old file whole.
// The new file's data is synced to the disk before the rename and the folder
// after it (F_FULLFSYNC on Apple systems where the file system allows it), so
// a power cut right after the write leaves the old file or the new one, never
// an empty one; a failed sync fails the write.
// A link stays a link: the file it leads to (`resolve`) is written. A target
// that exists and is no regular file is refused before anything is made
// beside it: "不是普通文件（字符设备）" (or another kind). A file the process
// may not write fails, as writing it in place would.
// Temporary files that interrupted writes of the same file left behind (of
// our own naming, unchanged for a minute) are removed on the way.
// Failures: "创建目录失败 {folder}: …", "写入失败 {path}: …".
Status write(const fs::path& path, std::string_view bytes, Access access = Access::as_before);

// The two steps of `write` for callers that word their own messages; each
// failure is the system's text alone. `create_dirs` makes a folder and every
// missing one above it; `replace_file` writes the whole file through a
// temporary file beside it, as `write` does, into an existing folder.
Status create_dirs(const fs::path& dir);
Status replace_file(const fs::path& path, std::string_view bytes, Access access = Access::as_before);

// Writes all the bytes to the open file; failure: the system's text.
Status write_all(int fd, std::string_view bytes);

// Writes the content of a replacement into the open new file (a copy that
// streams from another file); its failure fails the replacement.
using FileFiller = std::function<Status(int fd)>;
// `replace_file` with the content that `fill` writes: the new file takes the
// old one's name only once `fill` has succeeded and the data is synced.
Status replace_file_with(const fs::path& path, const FileFiller& fill, Access access = Access::as_before);

// A file that another program makes (an archive, a disk image): `make`
// makes it at the temporary path it is given, beside `path` and named "." +
// stem + ".tmp" + digits + extension (a tool that goes by the extension sees
// its own); once `make` has succeeded, the file's data is synced, it takes
// the name `path` (an old file there replaced, as `write` replaces it) and
// the folder is synced. A failure removes what `make` left, so nothing half
// made ever stands under the name. Failures: `make`'s own, unchanged;
// "写入失败 {path}: …" for the rest.
using FileMaker = std::function<Status(const fs::path& tmp)>;
Status replace_file_by(const fs::path& path, const FileMaker& make);

// The largest file that is ever read whole: far above any real project file,
// settings file or picture, and far below what would exhaust the process.
inline constexpr std::uint64_t kMaxReadSize = std::uint64_t{256} << 20;

// Whether the file may be read whole: once links are followed it must be a
// regular file of at most `limit` bytes. Nothing is opened. Failures: the
// system's text (a missing file, a dangling link), "{name} 不是普通文件（命名管道）"
// (or another kind), "{name} 过大（{size} 字节），超过读取上限 256 MiB".
Status check_readable(const fs::path& path, std::uint64_t limit = kMaxReadSize);

// The whole file as bytes, refused as `check_readable` refuses it, so that
// a pipe, a device or a huge file never blocks, runs without end or
// exhausts memory; any other failure is the system's text.
Result<std::string> read_file(const fs::path& path, std::uint64_t limit = kMaxReadSize);

// The same for the entry `name` of the open folder `dir_fd` that a listing
// has just shown to be a regular file, read into `out` (its old content
// replaced, its room reused): for a walk that reads file after file. It is
// opened without a second look (O_NONBLOCK, so that a pipe swapped in since
// cannot block) and refused as above once open. A symbolic link is followed
// only when `follow` is true, else it fails to open.
Status read_listed_file(int dir_fd, const std::string& name, bool follow, std::uint64_t limit,
                        std::string& out);

// The path relative to `base` (compared component by component), else the
// whole path; "/" as separator (only the system's own separator is
// replaced: a backslash in a name stays), lenient UTF-8.
std::string rel(const fs::path& base, const fs::path& path);

// Whether `path` lies below `base` (not `base` itself), compared component by
// component once "." and ".." are resolved in the text alone.
bool lies_within(const fs::path& base, const fs::path& path);
// The same after the symbolic links on the way of both paths (as far as they
// exist) are followed: no link leads out of `base`.
bool resolves_within(const fs::path& base, const fs::path& path);

std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);

// Appends the bytes in Base64 (standard alphabet, "=" padding).
void append_base64(std::string& out, std::string_view bytes);

// The largest picture that is embedded in a data URL: a 1024 × 1024 icon
// takes less than 2 MiB, and the URL is a third larger than the picture and
// travels to the page whole.
inline constexpr std::uint64_t kMaxPictureSize = std::uint64_t{32} << 20;

// "data:{media type};base64,{content}" for a picture file of at most
// kMaxPictureSize bytes. Failures (for the log): read_file's, and
// "{name} 没有扩展名".
Result<std::string> data_url(const fs::path& path);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace util
