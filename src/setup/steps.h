// The steps several installers share: downloads and their checks, page
// fetches, unpacking, the Flutter release index and the final Flutter
// configuration.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "builder/job.h"
#include "util/result.h"

namespace setup {

namespace fs = std::filesystem;

// The installer's scratch folder: "vellacor-setup" in the temporary folder.
fs::path scratch_dir();

// Downloads `url` to `dest` with curl through the job runner (its progress
// bar becomes "progress" log lines). Failure: "下载失败，请检查网络后重试".
Status download(const builder::Job& job, std::string_view url, const fs::path& dest);

// The body of `url`, fetched with curl outside the job runner. Failure:
// "访问 {url} 失败: {curl's error}".
Result<std::string> fetch(std::string_view url);

// A published digest of a download: the algorithm ("sha256" or "sha1") and
// its lower-case hexadecimal value.
struct Checksum {
  std::string_view algorithm;
  std::string hex;
};

// Compares the file's digest with the published one; a file that does not
// match is deleted. Failure: "下载的文件校验失败: {file name}".
Status verify(const fs::path& file, const Checksum& expected);

// Unpacks a .zip archive with ditto, anything else with tar, into `dest`.
// Failures: "创建目录失败: {}", "解压失败".
Status extract(const builder::Job& job, const fs::path& archive, const fs::path& dest);

struct FlutterRelease {
  std::string url;      // the archive on the storage mirror
  std::string version;  // "{version} (arm64)"
  Checksum checksum;
};

// The current stable release for macOS from the mirror's release index,
// the arm64 build where there is one.
Result<FlutterRelease> flutter_release();

// Points flutter at the Android SDK and the newest installed JDK, when flutter
// and either of them are found.
Status configure_flutter(const builder::Job& job);

}  // namespace setup
