// JDK 17 (Eclipse Temurin) for the host: the newest archive on the
// open-source mirror, checked against the SHA-256 that Adoptium's API
// publishes for that file, else the API's own latest download.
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

// Adoptium's names for the host's system and processor.
struct Platform {
  std::string os;
  std::string arch;
};

Result<Platform> platform_of(const Host& host) {
  if (host.mac()) return Platform{"mac", "aarch64"};
  if (host.machine == "x86_64" || host.machine == "amd64") return Platform{"linux", "x64"};
  if (host.machine == "aarch64" || host.machine == "arm64") return Platform{"linux", "aarch64"};
  return fail("没有适合本机处理器（{}）的 JDK", host.machine);
}

struct JdkArchive {
  std::string url;
  Checksum checksum;
};

// The SHA-256 of a package record ({"name", "checksum", ...}) when it names
// the file.
Result<std::optional<std::string>> package_checksum(const util::json::Json* package, std::string_view name) {
  static const util::Regex sha256("^[0-9a-fA-F]{64}$");
  if (!package) return std::nullopt;
  const auto* n = json_at(*package, {"name"});
  const auto* c = json_at(*package, {"checksum"});
  if (!n || !c || !n->is_string() || !c->is_string() || (!name.empty() && *n != name)) return std::nullopt;
  const std::string hex = c->get<std::string>();
  auto plain = sha256.accepts(hex);
  if (!plain) return std::unexpected(plain.error());
  if (!*plain) return std::nullopt;
  return hex;
}

std::string query(const Platform& p) {
  return util::fmt("architecture={}&heap_size=normal&image_type=jdk&os={}", p.arch, p.os);
}

// The checksum of one release's archive, from the API's record of the release
// named in the file name ("..._hotspot_17.0.13_11.tar.gz" is "jdk-17.0.13+11").
Result<Checksum> release_checksum(const builder::Job& job, const Platform& p, const std::string& file) {
  static const util::Regex version("_hotspot_([0-9]+(?:\\.[0-9]+)*)_([0-9]+)\\.tar\\.gz$");
  auto found = util::ctx(version.find(file), "获取校验值失败: {}", file);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("获取校验值失败: 无法从 {} 得知版本", file);
  const util::Match& m = **found;
  std::string url = util::fmt("{}/v3/assets/release_name/eclipse/jdk-{}%2B{}?{}&project=jdk", ADOPTIUM_API,
                              m.group(1), m.group(2), query(p));
  auto text = fetch_record(job, url, "获取校验值失败");
  if (!text) return std::unexpected(text.error());
  if (auto record = util::json::parse(*text))
    if (const auto* binaries = json_at(*record, {"binaries"}); binaries && binaries->is_array())
      for (const auto& b : *binaries) {
        auto hex = package_checksum(json_at(b, {"package"}), file);
        if (!hex) return std::unexpected(hex.error());
        if (*hex) return Checksum{"sha256", **hex};
      }
  return fail("获取校验值失败: {} 没有 {} 的校验值", url, file);
}

// The newest archive that the mirror's index lists, by the version in its
// name ("17.0.13_11" after "17.0.9_9"). An index that cannot be fetched, or
// searched, gives nothing: the API's latest archive serves instead.
std::optional<std::string> mirror_file(const builder::Job& job, const std::string& index, const Platform& p) {
  auto page = fetch(job, index);
  if (!page) return std::nullopt;
  util::Regex name(
      util::fmt("OpenJDK17U-jdk_{}_{}_hotspot_[0-9._]+\\.{}", p.arch, p.os, util::Regex::escape("tar.gz")));
  auto listed = name.find_all(*page);
  if (!listed) return std::nullopt;
  std::vector<std::string> found;
  for (const auto& m : *listed) found.emplace_back(m.text());
  if (found.empty()) return std::nullopt;
  return std::ranges::max(found, util::version_less);
}

// The archive and its checksum: the mirror's, else the API's latest.
Result<JdkArchive> find_archive(const builder::Job& job, const Host& host) {
  auto p = platform_of(host);
  if (!p) return std::unexpected(p.error());
  std::string index = util::fmt("{}/Adoptium/17/jdk/{}/{}/", OPEN_SOURCE_MIRROR, p->arch, p->os);
  if (auto file = mirror_file(job, index, *p)) {
    auto checksum = release_checksum(job, *p, *file);
    if (!checksum) return std::unexpected(checksum.error());
    return JdkArchive{index + *file, *checksum};
  }
  if (auto s = not_cancelled(job); !s) return std::unexpected(s.error());

  std::string assets = util::fmt("{}/v3/assets/latest/17/hotspot?{}&vendor=eclipse", ADOPTIUM_API, query(*p));
  auto text = fetch_record(job, assets, "获取校验值失败");
  if (!text) return std::unexpected(text.error());
  Result<std::optional<std::string>> hex = std::nullopt;
  if (auto records = util::json::parse(*text); records && records->is_array() && !records->empty())
    hex = package_checksum(json_at((*records)[0], {"binary", "package"}), "");
  if (!hex) return std::unexpected(hex.error());
  if (!*hex) return fail("获取校验值失败: {}", assets);
  return JdkArchive{
      util::fmt("{}/v3/binary/latest/17/ga/{}/{}/jdk/hotspot/normal/eclipse", ADOPTIUM_API, p->os, p->arch),
      Checksum{"sha256", **hex}};
}

// The one JDK folder that the archive holds, by a plain name.
Result<fs::path> unpacked_jdk(const PrivateDir& staging, const Host& host) {
  static const util::Regex plain("^[A-Za-z0-9][A-Za-z0-9._+-]*$");
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(staging.path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  if (entries.size() != 1) return fail("解压后没有找到 JDK");
  const std::string name = util::path_text(entries[0].filename());
  auto named = plain.accepts(name);
  if (!named) return std::unexpected(named.error());
  std::error_code dir_ec;
  if (!*named || !fs::is_directory(jdk_home(host, entries[0]) / "bin", dir_ec))
    return fail("解压后没有找到 JDK");
  return entries[0];
}

}  // namespace

Result<InstallOutcome> download_jdk(const builder::Job& job, const fs::path& scratch, const Host& host) {
  auto archive = find_archive(job, host);
  if (!archive) return std::unexpected(archive.error());
  fs::path file = scratch / "jdk17.tar.gz";
  auto checked = download_checked(job, archive->url, file, archive->checksum);
  if (!checked) return std::unexpected(checked.error());
  fs::path jvms = jdk_folder(host, job.dir);
  auto staging = unpack(job, *checked, jvms, host);
  std::error_code ec;
  fs::remove(file, ec);
  if (!staging) return std::unexpected(staging.error());
  auto unpacked = unpacked_jdk(*staging, host);
  if (!unpacked) return std::unexpected(unpacked.error());

  if (auto s = not_cancelled(job); !s) return std::unexpected(s.error());
  fs::path target = jvms / unpacked->filename();
  fs::remove_all(target, ec);
  fs::rename(*unpacked, target, ec);
  if (ec) return fail("安装 JDK 失败: {}", ec.message());
  fs::path home = jdk_home(host, target);
  job.log("info", util::fmt("JDK 位置: {}", home));

  // A Mac asks java_home at each login; elsewhere the profile names the JDK.
  std::string java_home = host.mac() ? "$(/usr/libexec/java_home -v 17 2>/dev/null)" : util::path_text(home);
  if (auto s = persist_env({{"JAVA_HOME", java_home}}, {}); !s) return std::unexpected(s.error());
  util::set_own_var("JAVA_HOME", util::path_text(home));
  return InstallOutcome::installed();
}

}  // namespace setup
