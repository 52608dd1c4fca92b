// JDK 17 (Eclipse Temurin for Apple silicon).
#include <algorithm>

#include "setup/install.h"
#include "setup/locate.h"
#include "setup/mirrors.h"
#include "setup/profile.h"
#include "setup/steps.h"
#include "util/environ.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArch = "aarch64";
constexpr std::string_view kOs = "mac";

struct JdkArchive {
  std::string url;
  std::string checksum_url;  // where its published SHA-256 is
  bool from_api;             // the checksum comes in Adoptium's asset record
};

// The newest archive that the mirror's index lists, else Adoptium's API.
JdkArchive find_archive() {
  std::string index = util::fmt("{}/Adoptium/17/jdk/{}/{}/", OPEN_SOURCE_MIRROR, kArch, kOs);
  if (auto page = fetch(index)) {
    util::Regex name(
        util::fmt("OpenJDK17U-jdk_{}_{}_hotspot_[0-9._]+\\.{}", kArch, kOs, util::Regex::escape("tar.gz")));
    std::vector<std::string> found;
    for (const auto& m : name.find_all(*page)) found.emplace_back(m.text());
    std::ranges::sort(found);
    if (!found.empty()) return {index + found.back(), index + found.back() + ".sha256.txt", false};
  }
  return {util::fmt("{}/v3/binary/latest/17/ga/{}/{}/jdk/hotspot/normal/eclipse", ADOPTIUM_API, kOs, kArch),
          util::fmt("{}/v3/assets/latest/17/"
                    "hotspot?architecture={}&image_type=jdk&os={}&vendor=eclipse&heap_size=normal",
                    ADOPTIUM_API, kArch, kOs),
          true};
}

// The SHA-256 that Adoptium publishes: the first word of the mirror's
// ".sha256.txt" beside the archive, or the package checksum of the API's
// latest asset record.
Result<Checksum> published_checksum(const JdkArchive& archive) {
  auto text = util::ctx(fetch(archive.checksum_url), "获取校验值失败");
  if (!text) return std::unexpected(text.error());
  std::string hex;
  if (!archive.from_api) {
    auto words = util::split(util::trim(*text), ' ');
    hex = words.empty() ? "" : words.front();
  } else if (auto assets = util::json::parse(*text); assets && assets->is_array() && !assets->empty()) {
    const auto& first = (*assets)[0];
    if (first.contains("binary") && first["binary"].contains("package") &&
        first["binary"]["package"].contains("checksum") && first["binary"]["package"]["checksum"].is_string())
      hex = first["binary"]["package"]["checksum"];
  }
  static const util::Regex sha256("^[0-9a-fA-F]{64}$");
  if (!sha256.is_match(hex)) return fail("获取校验值失败: {}", archive.checksum_url);
  return Checksum{"sha256", hex};
}

}  // namespace

Result<InstallOutcome> download_jdk(const builder::Job& job, const fs::path& scratch) {
  JdkArchive archive = find_archive();
  fs::path file = scratch / "jdk17.tar.gz";
  if (auto s = download(job, archive.url, file); !s) return std::unexpected(s.error());
  auto checksum = published_checksum(archive);
  if (!checksum) return std::unexpected(checksum.error());
  if (auto s = verify(file, *checksum); !s) return std::unexpected(s.error());
  if (auto s = extract(job, file, fs::path(job.dir) / "Library" / "Java" / "JavaVirtualMachines"); !s)
    return std::unexpected(s.error());

  auto jdks = installed_jdks();
  if (jdks.empty()) return fail("解压后没有找到 JDK");
  job.log("info", util::fmt("JDK 位置: {}", jdks.back()));
  if (auto s = persist_env({{"JAVA_HOME", "$(/usr/libexec/java_home -v 17 2>/dev/null)"}}, {}); !s)
    return std::unexpected(s.error());
  util::set_own_var("JAVA_HOME", util::path_text(jdks.back()));
  std::error_code ec;
  fs::remove(file, ec);
  return InstallOutcome::installed();
}

}  // namespace setup
