// Reading a Flutter project's identity from its files. Reading never writes
// and never runs a program; every value comes from the raw text through a
// regular expression. Files other than the pubspec are optional: missing,
// unreadable or not UTF-8, they count as empty text. A file whose text PCRE2
// gives up searching fails the reading, "无法搜索文件内容 {path}: {PCRE2's
// message}": what it holds would otherwise read as absent, and the save, the
// signing and the build decide from these values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "project/info.h"
#include "util/files.h"
#include "util/regex.h"
#include "util/result.h"

namespace project {

namespace fs = std::filesystem;

// The largest files read of the kinds whose reading costs more than their
// size: a build script is held beside the mask of its code, a properties
// file becomes one entry per line, and Xcode's project file is gone through
// match by match. Far above what a Flutter app holds; a larger one counts as
// unreadable, with the read refusal (util::read_file).
inline constexpr std::uint64_t kMaxBuildFileSize = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMaxKeyPropertiesSize = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxXcodeProjectSize = std::uint64_t{32} << 20;

// The whole file as UTF-8 text, of at most `limit` bytes; a file that is not
// UTF-8 is a failure.
Result<std::string> read_utf8(const fs::path& path, std::uint64_t limit = util::kMaxReadSize);
// The same, "" on any failure.
std::string read_or_empty(const fs::path& path, std::uint64_t limit = util::kMaxReadSize);

// Group 1 of the first match, trimmed; nothing when there is no match.
Result<std::optional<std::string>> cap(const util::Regex& re, std::string_view text);
Result<std::optional<std::string>> cap(std::string_view pattern, std::string_view text);

// Fails with "所选目录不是 Flutter 项目（未找到 pubspec.yaml）",
// "读取失败 {path}: …" or "无法搜索文件内容 {path}: …".
Result<PubspecMeta> pubspec_meta(const fs::path& folder);

Result<ProjectInfo> load(const std::string& folder);

struct GradleFile {
  fs::path path;
  bool kotlin_dsl = false;
};
// android/app/build.gradle.kts, else android/app/build.gradle, when it is a
// file (existence only).
std::optional<GradleFile> gradle_file(const fs::path& folder);

// An absolute value as it is, any other joined to android/app (not normalised).
fs::path resolve_store_file(const fs::path& folder, std::string_view store_file);

// The signing properties file that the app module's build file loads: the
// literal path of the first `keystorePropertiesFile = rootProject.file("…")`
// (relative to android/) or `= file("…")` (relative to android/app/) of its
// code (comments and strings are no code), an absolute one as it is;
// android/key.properties when there is no build file, no such loader, or
// one whose argument is no plain literal. Not normalised. Fails when the
// build file cannot be searched: the loader it holds is not known.
Result<fs::path> key_properties_file(const fs::path& folder);

// That file as key → value, read as java.util.Properties reads it (which is
// how Gradle reads it), wherever it lies; nothing when it cannot be read
// (util::read_file) or holds a malformed "\u" escape. Fails as
// key_properties_file does.
Result<std::optional<std::map<std::string, std::string>>> read_key_properties(const fs::path& folder);

// The value of `key` in a Runner.rc VALUE line, doubled quotes undone.
Result<std::string> rc_value(std::string_view rc, std::string_view key);

// The content of a C++ wide string literal, escapes decoded.
std::string decode_cpp_wide(std::string_view literal);

// The first PRODUCT_BUNDLE_IDENTIFIER that does not end in "Tests".
Result<std::string> ios_main_bundle_id(std::string_view pbxproj);

// The manifest's android:label as written ("" when there is none).
Result<std::string> manifest_label(std::string_view manifest);

}  // namespace project
