#include "setup/steps.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "platform/dirs.h"
#include "settings/flutter_bin.h"
#include "setup/locate.h"
#include "setup/mirrors.h"
#include "setup/profile.h"
#include "util/json.h"
#include "util/text.h"

namespace setup {

fs::path scratch_dir() { return platform::dirs::temp() / "vellacor-setup"; }

Status download(const builder::Job& job, std::string_view url, const fs::path& dest) {
  std::error_code ec;
  fs::remove(dest, ec);
  job.log("info", util::fmt("下载 {}", url));
  util::Command curl = util::cmd("curl");
  curl.arg_list(
      {"-fL", "--retry", "3", "--connect-timeout", "20", "-#", "-o", dest.string(), std::string(url)});
  auto ran = job.run(std::move(curl));
  if (!ran) return std::unexpected(ran.error());
  if (*ran && fs::is_regular_file(dest, ec)) return {};
  return fail("下载失败，请检查网络后重试");
}

Result<std::string> fetch(std::string_view url) {
  util::Command curl = util::cmd("curl");
  curl.arg_list({"-fsSL", "--retry", "2", "--connect-timeout", "15", std::string(url)});
  auto out = util::exec(std::move(curl));
  if (!out) return std::unexpected(out.error());
  if (!out->ok) return fail("访问 {} 失败: {}", url, util::trim(out->stderr));
  return std::move(out->stdout);
}

namespace {

// The file's digest in lower-case hexadecimal, or nothing when it cannot be
// read.
std::optional<std::string> digest(const fs::path& file, std::string_view algorithm) {
  const EVP_MD* md = algorithm == "sha1" ? EVP_sha1() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0)
    if (!EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(in.gcount()))) return std::nullopt;
  if (in.bad()) return std::nullopt;
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_DigestFinal_ex(ctx.get(), value, &size)) return std::nullopt;
  std::string hex;
  for (unsigned int i = 0; i < size; ++i)
    hex += util::fmt("{}{}", "0123456789abcdef"[value[i] >> 4], "0123456789abcdef"[value[i] & 15]);
  return hex;
}

}  // namespace

Status verify(const fs::path& file, const Checksum& expected) {
  if (digest(file, expected.algorithm) == util::to_lower_ascii(expected.hex)) return {};
  std::error_code ec;
  fs::remove(file, ec);
  return fail("下载的文件校验失败: {}", file.filename());
}

Status extract(const builder::Job& job, const fs::path& archive, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail("创建目录失败: {}", ec.message());
  job.log("info", util::fmt("解压到 {}", dest));
  bool zip = util::to_lower_ascii(util::path_text(archive.filename())).ends_with(".zip");
  util::Command c = zip ? util::cmd("ditto") : util::cmd("tar");
  if (zip)
    c.arg_list({"-x", "-k", archive.string(), dest.string()});
  else
    c.arg_list({"-xf", archive.string(), "-C", dest.string()});
  auto ran = job.run(std::move(c));
  if (!ran) return std::unexpected(ran.error());
  if (!*ran) return fail("解压失败");
  return {};
}

Result<FlutterRelease> flutter_release() {
  auto text = fetch(
      util::fmt("{}/flutter_infra_release/releases/releases_{}.json", FLUTTER_STORAGE_BASE_URL, "macos"));
  if (!text) return std::unexpected(text.error());
  auto index = util::ctx(util::json::parse(*text), "解析 Flutter 版本列表失败");
  if (!index) return std::unexpected(index.error());

  const util::json::Json* stable = nullptr;
  if (index->is_object() && index->contains("current_release") && (*index)["current_release"].is_object() &&
      (*index)["current_release"].contains("stable"))
    stable = &(*index)["current_release"]["stable"];
  if (!stable || !stable->is_string()) return fail("没有找到 stable 版本");

  const util::json::Json* chosen = nullptr;
  if (index->contains("releases") && (*index)["releases"].is_array()) {
    for (const auto& r : (*index)["releases"]) {
      if (!r.is_object() || !r.contains("hash") || r["hash"] != *stable) continue;
      if (!chosen) chosen = &r;
      if (r.contains("dart_sdk_arch") && r["dart_sdk_arch"] == "arm64") {
        chosen = &r;
        break;
      }
    }
  }
  if (!chosen) return fail("没有找到适合本机的 Flutter 安装包");
  if (!chosen->contains("archive") || !(*chosen)["archive"].is_string()) return fail("版本信息缺少下载地址");
  if (!chosen->contains("sha256") || !(*chosen)["sha256"].is_string()) return fail("版本信息缺少校验值");

  std::string version;
  if (chosen->contains("version") && (*chosen)["version"].is_string()) version = (*chosen)["version"];
  return FlutterRelease{
      util::fmt("{}/flutter_infra_release/releases/{}", FLUTTER_STORAGE_BASE_URL,
                (*chosen)["archive"].get<std::string>()),
      util::fmt("{} ({})", version, "arm64"),
      Checksum{"sha256", (*chosen)["sha256"].get<std::string>()},
  };
}

Status configure_flutter(const builder::Job& job) {
  auto flutter = settings::flutter_bin();
  if (!flutter) return {};
  util::Command c = util::cmd(*flutter);
  c.arg("config");
  if (auto sdk = find_android_sdk()) c.arg(util::fmt("--android-sdk={}", *sdk));
  if (auto jdks = installed_jdks(); !jdks.empty()) c.arg(util::fmt("--jdk-dir={}", jdks.back()));
  if (c.args.size() == 1) return {};
  mirror_env(c);
  auto ran = job.run(std::move(c));
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace setup
