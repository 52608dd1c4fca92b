/*
 * Holds the installer steps that several installs share. Archives are fetched whole with curl
 * through the job runner, and small records are captured into memory with a byte cap. An archive's
 * digest is checked on a descriptor held open, and extract and unpack read that same descriptor,
 * so `download_checked` comes before either of them. The Flutter stable build is chosen from the
 * mirror's release index, and flutter is pointed at the Android SDK and a JDK. `not_cancelled` is
 * checked before a download or fetch starts, and again after a fetch returns.
 */
#include "setup/steps.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "settings/flutter_bin.h"
#include "setup/locate.h"
#include "setup/mirrors.h"
#include "setup/profile.h"
#include "util/files.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/text.h"

namespace setup {

Status not_cancelled(const builder::Job& job) {
  if (job.state->cancelled.load(std::memory_order_acquire)) return fail("已取消");
  return {};
}

namespace {

// With FETCH_LIMITS {15, 30, 0} this gives "--connect-timeout 15 --max-time 30 --retry-max-time
// 30" and no speed flags. DOWNLOAD_LIMITS {20, 7200, 60} adds "--speed-limit 1024 --speed-time
// 60", so a transfer that stays below 1024 bytes a second for 60 seconds is stopped.
std::vector<std::string> limit_args(const Limits& limits) {
  std::vector<std::string> args = {"--connect-timeout", std::to_string(limits.connect),
                                   "--max-time",        std::to_string(limits.total),
                                   "--retry-max-time",  std::to_string(limits.total)};
  if (limits.stall)
    args.insert(args.end(), {"--speed-limit", "1024", "--speed-time", std::to_string(limits.stall)});
  return args;
}

}  // namespace

Status download(const builder::Job& job, std::string_view url, const fs::path& dest, const Limits& limits) {
  if (auto s = not_cancelled(job); !s) return s;
  std::error_code ec;
  // Any file left at `dest` from before is removed first, so that the is_regular_file test below
  // can only pass on a file this run of curl wrote.
  fs::remove(dest, ec);
  job.log("info", util::fmt("下载 {}", url));
  util::Command curl = util::cmd("curl");
  curl.arg_list({"-fL", "--retry", "3"});
  curl.arg_list(limit_args(limits));
  curl.arg_list({"-#", "-o", dest.string(), std::string(url)});
  // `ran` fails only when curl cannot be run; otherwise it holds whether curl succeeded.
  auto ran = util::ctx(job.run(std::move(curl)), "下载 {} 失败: curl", url);
  if (!ran) return std::unexpected(ran.error());
  // Success needs both a successful curl (with -f an HTTP error answer counts as a failure) and a
  // regular file at `dest`.
  if (*ran && fs::is_regular_file(dest, ec)) return {};
  fs::remove(dest, ec);  // what came of a cut or stopped transfer
  return fail(DOWNLOAD_FAILED);
}

namespace {

// curl's error output with each line once: with retries it prints its error
// again for every attempt.
std::string curl_error(std::string_view stderr_text) {
  std::vector<std::string> lines;
  // Blank lines are dropped and each line is kept at its first appearance: three attempts that
  // each print the same "curl: (6) …" line give that line once.
  for (const auto& line : util::split(stderr_text, '\n')) {
    std::string text(util::trim(line));
    if (!text.empty() && std::ranges::find(lines, text) == lines.end()) lines.push_back(std::move(text));
  }
  return util::join(lines, "\n");
}

}  // namespace

Result<std::string> fetch(const builder::Job& job, std::string_view url, const Limits& limits) {
  if (auto s = not_cancelled(job); !s) return fail("访问 {} 失败: {}", url, s.error());
  util::Command curl = util::cmd("curl");
  curl.arg_list({"-fsSL", "--retry", "2"});
  curl.arg_list(limit_args(limits));
  // An index or a checksum record is small; a body past this is no answer.
  // curl knows a body's size only when the server gives it, so what it
  // prints is bounded here too.
  constexpr std::size_t most = 16 << 20;
  curl.arg_list({"--max-filesize", std::to_string(most), std::string(url)});
  // The capture is cut at `most` bytes (16 << 20 = 16777216) and bounded by the fetch deadline.
  auto out =
      util::ctx(job.capture(std::move(curl), most, util::deadlines().fetch), "访问 {} 失败: curl", url);
  if (!out) return std::unexpected(out.error());
  // Checked again after the capture, so a transfer stopped by a cancel is reported as "已取消" rather
  // than as curl's error text.
  if (auto s = not_cancelled(job); !s) return fail("访问 {} 失败: {}", url, s.error());
  // With -sS curl prints no progress bar but still prints its errors, so stderr holds only the
  // error text.
  if (!out->ok) return fail("访问 {} 失败: {}", url, curl_error(out->stderr));
  return std::move(out->stdout);
}

Result<std::string> fetch_record(const builder::Job& job, std::string_view url, std::string_view context) {
  // Uses FETCH_LIMITS. The detailed cause goes to the log only; the caller gets the plain
  // DOWNLOAD_FAILED text.
  auto body = fetch(job, url);
  if (body) return body;
  job.log("error", util::fmt("{}: {}", context, body.error()));
  return fail(DOWNLOAD_FAILED);
}

namespace {

// The digest of the open file from its start, in lower-case hexadecimal, or
// nothing when it cannot be read.
std::optional<std::string> digest(int fd, std::string_view algorithm) {
  // Every algorithm name other than "sha1" gets SHA-256.
  const EVP_MD* md = algorithm == "sha1" ? EVP_sha1() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return std::nullopt;
  std::vector<char> buf(1 << 16);
  for (off_t at = 0;;) {
    // pread reads at an explicit offset from 0 and leaves the descriptor's own offset where it
    // was; a read interrupted by a signal is tried again.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n))) return std::nullopt;
    at += n;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), value, &size)) return std::nullopt;
  std::string hex;
  // Each byte gives two digits, high nibble first: 0x3f gives '3' (0x3f >> 4) and then 'f' (0x3f &
  // 15).
  for (unsigned int i = 0; i < size; ++i)
    hex += util::fmt("{}{}", "0123456789abcdef"[value[i] >> 4], "0123456789abcdef"[value[i] & 15]);
  return hex;
}

}  // namespace

Result<CheckedArchive> verify(const fs::path& file, const Checksum& expected) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the file checked is never
  // a link's target.
  CheckedArchive archive{util::Fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)),
                         util::path_text(file.filename())};
  struct stat st {};
  // fstat on the open descriptor tests the file actually opened, not whatever the name points to
  // later.
  bool regular = archive.fd && ::fstat(archive.fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  // An unreadable file gives nullopt, which equals no string. The expected value is lower-cased to
  // match digest's lower-case output.
  if (regular && digest(archive.fd.get(), expected.algorithm) == util::to_lower_ascii(expected.hex))
    return archive;
  std::error_code ec;
  // On any failure the file is deleted; the descriptor closes when `archive` goes out of scope.
  fs::remove(file, ec);
  return fail("下载的文件校验失败: {}", archive.name);
}

Result<CheckedArchive> download_checked(const builder::Job& job, std::string_view url, const fs::path& dest,
                                        const Checksum& expected) {
  if (auto s = download(job, url, dest); !s) return std::unexpected(s.error());
  auto checked = verify(dest, expected);
  // The failure becomes, for example, "下载的文件校验失败: x.zip（{url}）".
  if (!checked) return fail("{}（{}）", checked.error(), url);
  return checked;
}

Status extract(const builder::Job& job, const CheckedArchive& archive, const fs::path& dest,
               const Host& host) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail("创建目录失败: {}", ec.message());
  job.log("info", util::fmt("解压到 {}", dest));
  // The programs read the checked descriptor as their standard input.
  const std::string input = "/dev/fd/0";
  bool zip = util::to_lower_ascii(archive.name).ends_with(".zip");
  // A name ending in ".zip", in any case, picks ditto on a Mac and unzip elsewhere; every other
  // name goes to tar.
  std::string program = !zip ? "tar" : host.mac() ? "ditto" : "unzip";
  util::Command c = util::cmd(program);
  if (!zip)
    c.arg_list({"-xf", input, "-C", dest.string()});
  else if (host.mac())
    c.arg_list({"-x", "-k", input, dest.string()});
  else
    c.arg_list({"-q", "-o", input, "-d", dest.string()});
  // The child reads from the descriptor's shared offset, so it is set back to the start; a second
  // extract of the same archive would otherwise begin at its end.
  if (::lseek(archive.fd.get(), 0, SEEK_SET) != 0) return fail("解压失败: {}", util::errno_text(errno));
  // The archive's descriptor becomes the child's standard input, which is the "/dev/fd/0" passed
  // as the archive above.
  c.in_file = archive.fd.get();
  auto ran = util::ctx(job.run(std::move(c)), "解压失败: {}", program);
  if (!ran) return std::unexpected(ran.error());
  if (!*ran) return fail("解压失败: {} 无法解压 {}", program, archive.name);
  return {};
}

Result<PrivateDir> unpack(const builder::Job& job, const CheckedArchive& archive, const fs::path& parent,
                          const Host& host) {
  std::error_code ec;
  // `parent` must exist before the private folder can be made inside it.
  fs::create_directories(parent, ec);
  if (ec) return fail("创建目录失败: {}", ec.message());
  auto staging = PrivateDir::make(parent, ".vellacor-unpack-");
  if (!staging) return fail("创建目录失败: {}", staging.error());
  // On failure `staging` is destroyed here, which removes the half-unpacked folder.
  if (auto s = extract(job, archive, staging->path(), host); !s) return std::unexpected(s.error());
  return staging;
}

// Walks one key per step: {"current_release", "stable"} yields j["current_release"]["stable"], and
// an empty list yields &j. The pointer is into `j` and is valid only while `j` lives.
const util::json::Json* json_at(const util::json::Json& j, std::initializer_list<const char*> keys) {
  const util::json::Json* at = &j;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

namespace {

std::string text_at(const util::json::Json& j, const char* key) {
  const auto* v = json_at(j, {key});
  // A missing or non-string value gives "", which the sha256 pattern in flutter_release then
  // refuses.
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Flutter's name for the machine's processor ("x64", "arm64").
std::string flutter_arch(const Host& host) {
  if (host.machine == "x86_64" || host.machine == "amd64") return "x64";
  if (host.machine == "aarch64" || host.machine == "arm64") return "arm64";
  // Any other name passes through unchanged, so it matches only a build whose dart_sdk_arch is
  // exactly that name.
  return host.machine;
}

// Of the stable release's builds, in index order: on a Mac the first arm64
// build, else the first; elsewhere the first for the processor (indexes
// that predate the field list x64 builds without it).
const util::json::Json* pick_build(const util::json::Json& releases, const std::string& stable,
                                   const Host& host) {
  const util::json::Json* first = nullptr;
  // On a Mac, with the stable hash H and builds [{H, x64}, {H, arm64}], the x64 build is kept as
  // `first` and the arm64 build is returned. With only {H, x64}, `first` is returned. Elsewhere
  // `first` stays null, so a missing match yields nothing.
  std::string want = host.mac() ? "arm64" : flutter_arch(host);
  for (const auto& r : releases) {
    const auto* hash = json_at(r, {"hash"});
    if (!hash || *hash != stable) continue;
    const auto* arch = json_at(r, {"dart_sdk_arch"});
    // A build without dart_sdk_arch matches only when the wanted name is "x64".
    bool matches = arch ? *arch == want : want == "x64";
    if (matches) return &r;
    if (host.mac() && !first) first = &r;
  }
  return first;
}

}  // namespace

Result<FlutterRelease> flutter_release(const builder::Job& job, const Host& host) {
  auto text = fetch(job, util::fmt("{}/flutter_infra_release/releases/releases_{}.json",
                                   FLUTTER_STORAGE_BASE_URL, host.mac() ? "macos" : "linux"));
  if (!text) return std::unexpected(text.error());
  auto index = util::ctx(util::json::parse(*text), "解析 Flutter 版本列表失败");
  if (!index) return std::unexpected(index.error());

  // The stable entry is a hash, which pick_build compares with each build's "hash".
  const util::json::Json* stable = json_at(*index, {"current_release", "stable"});
  if (!stable || !stable->is_string()) return fail("没有找到 stable 版本");

  const util::json::Json* releases = json_at(*index, {"releases"});
  const util::json::Json* chosen =
      releases && releases->is_array() ? pick_build(*releases, stable->get<std::string>(), host) : nullptr;
  if (!chosen) return fail("没有找到适合本机的 Flutter 安装包");
  const util::json::Json* archive = json_at(*chosen, {"archive"});
  if (!archive || !archive->is_string()) return fail("版本信息缺少下载地址");
  // A relative path of plain names: the address stays on the mirror and the
  // file name is safe in the scratch folder.
  static const util::Regex path("^[A-Za-z0-9][A-Za-z0-9._+-]*(?:/[A-Za-z0-9][A-Za-z0-9._+-]*)*$");
  static const util::Regex sha256("^[0-9a-fA-F]{64}$");
  const std::string checksum = text_at(*chosen, "sha256");
  const struct {
    const util::Regex& re;
    std::string value;
    const char* refusal;
  } checks[] = {{path, archive->get<std::string>(), "版本信息中的下载地址无效"},
                {sha256, checksum, "版本信息缺少校验值"}};
  // `accepts` can itself fail, and that failure is passed on as it is; each value must match its
  // pattern, or the step fails with that value's refusal text.
  for (const auto& c : checks) {
    auto plain = c.re.accepts(c.value);
    if (!plain) return std::unexpected(plain.error());
    if (!*plain) return fail("{}", c.refusal);
  }

  return FlutterRelease{
      util::fmt("{}/flutter_infra_release/releases/{}", FLUTTER_STORAGE_BASE_URL,
                archive->get<std::string>()),
      util::fmt("{} ({})", text_at(*chosen, "version"), host.mac() ? "arm64" : flutter_arch(host)),
      Checksum{"sha256", checksum},
  };
}

Status configure_flutter(const builder::Job& job) {
  auto flutter = settings::flutter_bin();
  // When no flutter is found, nothing is configured and the step succeeds.
  if (!flutter) return {};
  util::Command c = util::cmd(*flutter);
  c.arg("config");
  if (auto sdk = find_android_sdk()) c.arg(util::fmt("--android-sdk={}", *sdk));
  if (auto jdks = installed_jdks(); !jdks.empty()) c.arg(util::fmt("--jdk-dir={}", jdks.back()));
  // One argument means only "config": neither an SDK nor a JDK was found, so flutter is not run.
  if (c.args.size() == 1) return {};
  mirror_env(c);
  auto ran = job.run(std::move(c));
  // Only a failure to run flutter counts; the step ignores flutter's own exit status.
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace setup
