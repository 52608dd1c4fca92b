// File look-ups and copies behind the output collection: which files a
// target produced, the newest application bundle, and copying an artifact.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace builder {

namespace fs = std::filesystem;

// Every regular file (links not followed) at any depth under `folder` whose
// extension is `ext` ignoring ASCII case and whose modification time is at or
// after `since`, sorted by path. Unreadable entries are skipped; a missing
// folder gives nothing.
std::vector<fs::path> new_files(const fs::path& folder, std::string_view ext, fs::file_time_type since);

// Among the folders directly in `folder` (links to folders count) with the
// extension `ext` (case-sensitive), the most recently modified; on a tie the
// one listed later. An entry whose time cannot be read ranks lowest.
std::optional<fs::path> newest_dir_with_ext(const fs::path& folder, std::string_view ext);

// Copies the file's content and permission bits over `dest`, through a
// temporary file beside it that takes its name once whole (`util::replace_file_with`),
// so that a failure leaves no partial file; answers `dest`. Failure:
// "复制产物失败 {path}: {system text}" with the source when it cannot be read,
// else with the destination.
Result<fs::path> copy_to(const fs::path& source, const fs::path& dest);

// The file name without its last extension, as text.
std::string own_stem(const fs::path& file);

// The APK's variant: its own stem without leading "app-" and trailing
// "-release" / "release" ("app-arm64-v8a-release" gives "arm64-v8a").
std::string apk_variant(std::string_view stem);

}  // namespace builder
