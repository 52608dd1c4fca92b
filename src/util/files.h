// File, path, XML and data-URL helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

// Creates the missing parent folders, then writes the whole file. The bytes go
// to a temporary file beside the target that is renamed over it (keeping an
// existing file's permission bits), so a failure leaves the old file whole.
// A file the process may not write fails, as writing it in place would.
// Temporary files that interrupted writes of the same file left behind (of
// our own naming, unchanged for a minute) are removed on the way.
// Failures: "创建目录失败 {folder}: …", "写入失败 {path}: …".
Status write(const fs::path& path, std::string_view bytes);

// `write` for a file that holds secrets: a new file gets mode 0600 and an old
// one keeps only its owner's bits, so that nobody else may read or write it
// afterwards; the new bytes are never open to anyone else on the way.
Status write_private(const fs::path& path, std::string_view bytes);

// Who may read and write the file that `replace_file` writes.
enum class Access {
  as_before,   // a new file 0666 before the file-creation mask, an old one keeps its mode
  owner_only,  // as `write_private`
};

// The two steps of `write` for callers that word their own messages; each
// failure is the system's text alone. `create_dirs` makes a folder and every
// missing one above it; `replace_file` writes the whole file through a
// temporary file beside it, as `write` does, into an existing folder.
Status create_dirs(const fs::path& dir);
Status replace_file(const fs::path& path, std::string_view bytes, Access access = Access::as_before);

// The whole file as bytes; the failure is the system's text.
Result<std::string> read_file(const fs::path& path);

// The path relative to `base` (compared component by component), else the
// whole path; "/" as separator, lenient UTF-8.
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

// "data:{media type};base64,{content}" for a picture file, or nothing.
std::optional<std::string> data_url(const fs::path& path);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace util
