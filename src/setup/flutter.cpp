// The Flutter SDK.
#include <ctime>

#include "settings/flutter_bin.h"
#include "setup/install.h"
#include "setup/mirrors.h"
#include "setup/profile.h"
#include "setup/steps.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

// Gives fourteen digits of local time, from year down to second, to name a backup. strftime
// returns 0 if the buffer is too small, which would give an empty string.
std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return std::string(buf, n);
}

// Unpacks the checked SDK beside ~/development/flutter and only then moves an
// old SDK aside and the new one into its place.
Status place_sdk(const builder::Job& job, const CheckedArchive& archive, const Host& host) {
  fs::path development = fs::path(job.dir) / "development";
  // Unpacking under the same development folder keeps the later renames inside one folder tree.
  auto staging = unpack(job, archive, development, host);
  if (!staging) return std::unexpected(staging.error());
  std::error_code ec;
  if (!fs::is_regular_file(*staging / "flutter" / "bin" / "flutter", ec))
    return fail("解压后没有找到 Flutter SDK");
  // This is the last point to cancel before the existing SDK is touched.
  if (auto s = not_cancelled(job); !s) return s;

  fs::path target = development / "flutter";
  // symlink_status makes a link at the target, even a dangling one, count as existing, so it is
  // moved aside rather than followed.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::path backup = development / util::fmt("flutter.bak-{}", local_timestamp());
    fs::rename(target, backup, ec);
    // A failed backup stops the install while the old SDK is still in place.
    if (ec) return fail("备份旧的 flutter 目录失败: {}", ec.message());
    job.log("warn", util::fmt("旧目录已备份到 {}", backup));
  }
  fs::rename(*staging / "flutter", target, ec);
  // If this fails, the old SDK stays at its backup name.
  if (ec) return fail("安装 Flutter SDK 失败: {}", ec.message());
  return {};
}

}  // namespace

Result<InstallOutcome> install_flutter(const builder::Job& job, const fs::path& scratch, const Host& host) {
  // A Flutter binary found through settings ends the item with Done.
  if (settings::flutter_bin()) return InstallOutcome::done(std::string(ALREADY_INSTALLED));
  auto release = flutter_release(job, host);
  if (!release) return std::unexpected(release.error());
  job.log("info", util::fmt("Flutter {}", release->version));

  // The archive is named after the URL's last segment, so "a/b/sdk.zip" gives "sdk.zip". With no
  // '/', rfind returns npos, npos + 1 wraps to 0, and the whole URL is used.
  fs::path archive = scratch / release->url.substr(release->url.rfind('/') + 1);
  auto checked = download_checked(job, release->url, archive, release->checksum);
  if (!checked) return std::unexpected(checked.error());
  auto placed = place_sdk(job, *checked, host);
  std::error_code ec;
  // The downloaded archive is removed whether or not placing succeeded, and only then is any error
  // returned.
  fs::remove(archive, ec);
  if (!placed) return std::unexpected(placed.error());

  fs::path bin = fs::path(job.dir) / "development" / "flutter" / "bin";
  // Persists the two mirror variables and the SDK's bin folder before the first run of flutter.
  if (auto s = persist_env({{"PUB_HOSTED_URL", std::string(PUB_HOSTED_URL)},
                            {"FLUTTER_STORAGE_BASE_URL", std::string(FLUTTER_STORAGE_BASE_URL)}},
                           {bin});
      !s)
    return std::unexpected(s.error());
  util::refresh_env();

  job.log("info", "首次运行 Flutter，正在下载 Dart SDK…");
  // Each run gets the mirror environment, so the first launch downloads through the mirrors.
  auto flutter = [&](std::string arg) {
    util::Command c = util::cmd(bin / "flutter");
    c.arg(std::move(arg));
    mirror_env(c);
    return job.run(std::move(c));
  };
  // Only a failure to run aborts here; an unsuccessful exit of this command is ignored.
  if (auto ran = flutter("--disable-analytics"); !ran) return std::unexpected(ran.error());
  // The first real command downloads the Dart SDK, and its unsuccessful exit fails the item.
  auto version = flutter("--version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return fail("Flutter 初始化失败，请查看日志");
  return InstallOutcome::installed();
}

}  // namespace setup
