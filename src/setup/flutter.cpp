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

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return std::string(buf, n);
}

}  // namespace

Result<InstallOutcome> install_flutter(const builder::Job& job, const fs::path& scratch) {
  if (settings::flutter_bin()) return InstallOutcome::done(std::string(ALREADY_INSTALLED));
  auto release = flutter_release();
  if (!release) return std::unexpected(release.error());
  job.log("info", util::fmt("Flutter {}", release->version));

  std::string name = release->url.substr(release->url.rfind('/') + 1);
  fs::path archive = scratch / (name.empty() ? "flutter.zip" : name);
  if (auto s = download(job, release->url, archive); !s) return std::unexpected(s.error());
  if (auto s = verify(archive, release->checksum); !s) return std::unexpected(s.error());

  fs::path development = fs::path(job.dir) / "development";
  fs::path target = development / "flutter";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::path backup = development / util::fmt("flutter.bak-{}", local_timestamp());
    fs::rename(target, backup, ec);
    if (ec) return fail("备份旧的 flutter 目录失败: {}", ec.message());
    job.log("warn", util::fmt("旧目录已备份到 {}", backup));
  }
  if (auto s = extract(job, archive, development); !s) return std::unexpected(s.error());
  fs::remove(archive, ec);

  fs::path bin = target / "bin";
  if (auto s = persist_env({{"PUB_HOSTED_URL", std::string(PUB_HOSTED_URL)},
                            {"FLUTTER_STORAGE_BASE_URL", std::string(FLUTTER_STORAGE_BASE_URL)}},
                           {bin});
      !s)
    return std::unexpected(s.error());
  util::refresh_env();

  job.log("info", "首次运行 Flutter，正在下载 Dart SDK…");
  auto flutter = [&](std::string arg) {
    util::Command c = util::cmd(bin / "flutter");
    c.arg(std::move(arg));
    mirror_env(c);
    return job.run(std::move(c));
  };
  if (auto ran = flutter("--disable-analytics"); !ran) return std::unexpected(ran.error());
  auto version = flutter("--version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return fail("Flutter 初始化失败，请查看日志");
  return InstallOutcome::installed();
}

}  // namespace setup
