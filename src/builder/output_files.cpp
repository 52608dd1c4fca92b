/*
 * Finds a build's output files and copies them out. new_files walks a folder tree for regular
 * files of one extension written since a given instant. newest_dir_with_ext picks the
 * latest-written bundle folder. copy_to copies one file through a temporary name, keeping its mode
 * bits. own_stem and apk_variant derive names from file stems.
 */
#include "builder/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util/files.h"
#include "util/text.h"

namespace builder {

namespace {

// Directories are judged by symlink_status, so a symlinked folder is never followed; an unreadable
// folder or entry is skipped without error.
void walk(const fs::path& folder, const std::string& ext, fs::file_time_type since,
          std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code e;
    auto st = it->symlink_status(e);
    if (e) continue;
    if (fs::is_directory(st)) {
      walk(p, ext, since, out);
      continue;
    }
    // The extension is compared in lower case on both sides, so .APK matches "apk".
    if (!fs::is_regular_file(st) || util::to_lower_ascii(p.extension().string()) != ext) continue;
    auto t = fs::last_write_time(p, e);
    // A file whose time cannot be read is left out; a time equal to since counts as new.
    if (!e && t >= since) out.push_back(p);
  }
}

}  // namespace

std::vector<fs::path> new_files(const fs::path& folder, std::string_view ext, fs::file_time_type since) {
  std::vector<fs::path> out;
  walk(folder, "." + util::to_lower_ascii(ext), since, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> newest_dir_with_ext(const fs::path& folder, std::string_view ext) {
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  // Unlike new_files, this match is case-sensitive.
  std::string wanted = "." + std::string(ext);
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code e;
    if (!fs::is_directory(p, e) || p.extension() != wanted) continue;
    auto t = fs::last_write_time(p, e);
    if (e) {
      if (!best_time) best = p;  // ranks below every entry with a readable time
      continue;
    }
    // ">=" lets a later entry with the same time win.
    if (!best_time || t >= *best_time) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

Result<fs::path> copy_to(const fs::path& source, const fs::path& dest) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    int err = errno;
    if (in >= 0) ::close(in);
    return fail("复制产物失败 {}: {}", source, util::errno_text(err));
  }
  // The copy is made under a temporary name beside the destination and takes
  // its name only when whole: a full disk leaves no part of an artifact.
  bool read_failed = false;  // else the failure is the destination's
  Status s = util::replace_file_with(dest, [&](int out) -> Status {
    // Only the permission, setuid, setgid and sticky bits are copied.
    if (::fchmod(out, st.st_mode & 07777) != 0) return std::unexpected(util::errno_text(errno));
    std::vector<char> buffer(1 << 18);
    for (;;) {
      ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read_failed = true;
        return std::unexpected(util::errno_text(errno));
      }
      if (got == 0) return {};
      if (auto w = util::write_all(out, {buffer.data(), static_cast<std::size_t>(got)}); !w) return w;
    }
  });
  ::close(in);
  // read_failed decides whether the message names the source or the destination.
  if (!s) return fail("复制产物失败 {}: {}", read_failed ? source : dest, s.error());
  return dest;
}

std::string own_stem(const fs::path& file) { return util::path_text(file.stem()); }

// Strips every leading "app-" and trailing "-release" or "release": "app-arm64-v8a-release" gives
// "arm64-v8a", and "app-release" gives an empty string.
std::string apk_variant(std::string_view stem) {
  auto strip_front = [&](std::string_view w) {
    while (stem.starts_with(w)) stem.remove_prefix(w.size());
  };
  auto strip_back = [&](std::string_view w) {
    while (stem.ends_with(w)) stem.remove_suffix(w.size());
  };
  strip_front("app-");
  strip_back("-release");
  strip_back("release");
  return std::string(stem);
}

}  // namespace builder
