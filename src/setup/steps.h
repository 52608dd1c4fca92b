// The steps several installers share: downloads and their checks, page
// fetches, unpacking, the Flutter release index and the final Flutter
// configuration.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "builder/job.h"
#include "setup/host.h"
#include "setup/private_dir.h"
#include "util/json.h"
#include "util/result.h"

namespace setup {

namespace fs = std::filesystem;

// Fails with "已取消" once the job has been cancelled: the installers look
// before every step, so nothing is fetched, unpacked or put in place after a
// cancel.
Status not_cancelled(const builder::Job& job);

// Time limits of one curl transfer, in seconds: to connect, for the whole
// transfer (its retries start only within the same span, so all of it ends
// within twice that), and, when not 0, how long it may crawl below 1 KB/s.
struct Limits {
  int connect;
  int total;
  int stall;
};
inline constexpr Limits FETCH_LIMITS{15, 30, 0};
inline constexpr Limits DOWNLOAD_LIMITS{20, 7200, 60};

// The message of a download that did not arrive whole: no network, an
// error answer, a cut or a stopped transfer. The address and curl's own
// words are in the install log.
inline constexpr std::string_view DOWNLOAD_FAILED = "下载失败，请检查网络后重试";

// Downloads `url` to `dest` with curl through the job runner: logs
// "下载 {url}", and curl's progress bar and its error reach the log (the bar
// as "progress" lines); a cancel stops it. Failures: DOWNLOAD_FAILED,
// "下载 {url} 失败: curl: {}" when curl cannot start.
Status download(const builder::Job& job, std::string_view url, const fs::path& dest,
                const Limits& limits = DOWNLOAD_LIMITS);

// The body of `url`, fetched with curl as a working child of the job (not
// logged; a cancel stops it). Failure: "访问 {url} 失败: {curl's error}"
// (each line of it once, however often curl's retries printed it),
// "访问 {url} 失败: 已取消", or "访问 {url} 失败: curl: {}" when curl
// cannot start.
Result<std::string> fetch(const builder::Job& job, std::string_view url, const Limits& limits = FETCH_LIMITS);

// The body of a record that a download needs before it starts (its
// published checksum). A record that cannot be fetched fails the download:
// DOWNLOAD_FAILED, with "{context}: {fetch's failure}" logged once.
Result<std::string> fetch_record(const builder::Job& job, std::string_view url, std::string_view context);

// A published digest of a download: the algorithm ("sha256" or "sha1") and
// its hexadecimal value.
struct Checksum {
  std::string_view algorithm;
  std::string hex;
};

// A downloaded archive that matched its digest, held open: what is unpacked
// is read from this descriptor, so the bytes unpacked are the bytes checked,
// whatever happens to the file's name afterwards.
struct CheckedArchive {
  util::Fd fd;
  std::string name;  // the file name, for messages and the archive's kind
};

// Opens the file and compares its digest with the published one; a file that
// does not match is deleted. Failure: "下载的文件校验失败: {file name}".
Result<CheckedArchive> verify(const fs::path& file, const Checksum& expected);

// Downloads `url` to `dest` and checks it: `download`, then `verify`, whose
// failure then also names the address.
Result<CheckedArchive> download_checked(const builder::Job& job, std::string_view url, const fs::path& dest,
                                        const Checksum& expected);

// Unpacks the checked archive into `dest` (created with its parents): a .zip
// with ditto on a Mac and unzip elsewhere, anything else with tar. Failures:
// "创建目录失败: {}", "解压失败: {program} 无法解压 {name}", or the runner's
// failure after "解压失败: {program}".
Status extract(const builder::Job& job, const CheckedArchive& archive, const fs::path& dest,
               const Host& host);

// Unpacks into a new private folder inside `parent`, from which the caller
// moves what it needs into place; whatever stays there goes with the folder.
// Failures: those of `extract`, and "创建目录失败: {}".
Result<PrivateDir> unpack(const builder::Job& job, const CheckedArchive& archive, const fs::path& parent,
                          const Host& host);

// The value at a path of object keys in a downloaded record, or nothing
// when some step is no object or lacks the key.
const util::json::Json* json_at(const util::json::Json& j, std::initializer_list<const char*> keys);

struct FlutterRelease {
  std::string url;      // the archive on the storage mirror
  std::string version;  // "{version} ({arch})"
  Checksum checksum;
};

// The current stable release from the mirror's release index for the host:
// on a Mac the arm64 build where there is one, elsewhere the build for the
// machine's processor.
Result<FlutterRelease> flutter_release(const builder::Job& job, const Host& host);

// Points flutter at the Android SDK and the newest installed JDK, when flutter
// and either of them are found.
Status configure_flutter(const builder::Job& job);

}  // namespace setup
