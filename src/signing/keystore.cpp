#include "signing/keystore.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "project/read.h"
#include "signing/keytool.h"
#include "util/files.h"
#include "util/regex.h"
#include "util/text.h"

namespace signing {

namespace {

#ifdef __APPLE__
constexpr bool kMacOS = true;
#else
constexpr bool kMacOS = false;
#endif

// The variables that carry the passwords to keytool; set on the one child.
constexpr std::string_view kStorePassVar = "KELPMOOR_STORE_PASSWORD";
constexpr std::string_view kKeyPassVar = "KELPMOOR_KEY_PASSWORD";

void store_password(util::Command& c, std::string_view password) {
  c.arg("-storepass:env")
      .arg(std::string(kStorePassVar))
      .set_env(std::string(kStorePassVar), std::string(password));
}

void key_password(util::Command& c, std::string_view password) {
  c.arg("-keypass:env")
      .arg(std::string(kKeyPassVar))
      .set_env(std::string(kKeyPassVar), std::string(password));
}

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string lower_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Group 1 of the first match in keytool's listing, trimmed; "" when there is
// none, and also when PCRE2 gives up the search: the owner and the dates are
// only shown, nothing is decided from them, and the fingerprints and the
// alias stand without them.
std::string first_group(const util::Regex& re, std::string_view text) {
  auto m = re.find(text);
  return m && *m ? std::string(util::trim((*m)->group(1))) : std::string();
}

bool is_blank(std::string_view s) { return util::trim(s).empty(); }

// Whether PKCS12 takes the password: the JDK derives its keys from printable
// ASCII alone ("Password is not ASCII").
bool pkcs12_password(std::string_view password) {
  return std::all_of(password.begin(), password.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7e; });
}

// The aliases of the private keys in keytool's verbose listing, where each
// entry's alias stands on a line of its own and its kind follows it.
std::vector<std::string> private_key_aliases(std::string_view listing) {
  std::vector<std::string> aliases;
  std::optional<std::string> alias;  // of the entry being read
  util::for_each_piece(listing, '\n', [&](std::string_view line) {
    if (line.starts_with("Alias name: ")) {
      alias = std::string(util::trim(line.substr(12)));
    } else if (alias && line.starts_with("Entry type: ")) {
      if (util::trim(line.substr(12)) == "PrivateKeyEntry") aliases.push_back(std::move(*alias));
      alias.reset();
    }
  });
  return aliases;
}

}  // namespace

util::json::Record to_json(const KeystoreInfo& i) {
  util::json::Record r = util::json::Record::object();
  r["storeFile"] = i.store_file;
  r["alias"] = i.alias;
  r["aliases"] = i.aliases;
  r["md5"] = i.md5;
  r["md5Plain"] = i.md5_plain;
  r["sha1"] = i.sha1;
  r["sha256"] = i.sha256;
  r["owner"] = i.owner;
  r["validFrom"] = i.valid_from;
  r["validUntil"] = i.valid_until;
  return r;
}

Status read(const util::json::Json& j, KeystoreRequest& r) {
  return util::json::RecordReader(j, "KeystoreRequest", true)
      .field("output", r.output)
      .field("alias", r.alias)
      .field("password", r.password)
      .field("validityYears", r.validity_years)
      .field("storeType", r.store_type)
      .field("cn", r.cn)
      .field("ou", r.ou)
      .field("o", r.o)
      .field("l", r.l)
      .field("st", r.st)
      .field("c", r.c)
      .done();
}

Result<util::Command> kt() {
  auto path = keytool();
  if (!path) return std::unexpected(path.error());
  util::Command c = util::cmd(*path);
  c.arg("-J-Duser.language=en").arg("-J-Duser.country=US");
  // The JDK reads the password variables and the paths in the locale's
  // encoding; without a UTF-8 locale (LANG unset, or one not installed) a
  // non-ASCII password or folder name would reach it mangled. macOS's JDK
  // always takes UTF-8.
  if (!kMacOS) c.set_env("LC_ALL", "C.UTF-8");
  return c;
}

std::string explain(const util::Output& out) {
  std::string text = out.stdout + "\n" + out.stderr;
  if (text.find("password was incorrect") != std::string::npos ||
      text.find("Keystore was tampered") != std::string::npos)
    return "密钥库密码错误";
  if (text.find("does not exist") != std::string::npos && text.find("Alias") != std::string::npos)
    return "别名不存在";
  std::vector<std::string> lines;
  for (const std::string& raw : util::split(text, '\n')) {
    std::string_view line = util::trim(raw);
    if (line.empty() || line.starts_with("Picked up")) continue;
    lines.emplace_back(line);
  }
  return util::join(lines, "\n");
}

Result<KeystoreInfo> info(const std::string& store_file, std::string_view password, std::string_view alias) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(store_file), ec)) return fail("签名文件不存在: {}", store_file);
  // keytool reads the keystore whole: one no file of ours could be is not given to it.
  if (auto s = util::check_readable(store_file); !s) return fail("读取失败 {}: {}", store_file, s.error());

  auto list = kt();
  if (!list) return std::unexpected(list.error());
  // The verbose listing: the short one joins alias, date and kind with
  // ", ", which an alias may hold too.
  list->arg("-list").arg("-v").arg("-keystore").arg(store_file);
  store_password(*list, password);
  auto listed = util::exec(std::move(*list), util::deadlines().keytool);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->ok) return std::unexpected(explain(*listed));

  KeystoreInfo result;
  result.store_file = store_file;
  result.aliases = private_key_aliases(listed->stdout);
  result.alias = std::string(util::trim(alias));
  if (result.alias.empty()) {
    if (result.aliases.empty()) return fail("签名文件中没有私钥条目");
    result.alias = result.aliases.front();
  }

  auto exp = kt();
  if (!exp) return std::unexpected(exp.error());
  exp->arg("-exportcert").arg("-keystore").arg(store_file);
  store_password(*exp, password);
  exp->arg("-alias").arg(result.alias);
  auto exported = util::exec(std::move(*exp), util::deadlines().keytool);
  if (!exported) return std::unexpected(exported.error());
  if (!exported->ok || exported->stdout_bytes.empty()) return std::unexpected(explain(*exported));

  auto verbose = kt();
  if (!verbose) return std::unexpected(verbose.error());
  verbose->arg("-list").arg("-v").arg("-keystore").arg(store_file);
  store_password(*verbose, password);
  verbose->arg("-alias").arg(result.alias);
  auto details = util::exec(std::move(*verbose), util::deadlines().keytool);
  if (!details) return std::unexpected(details.error());

  const std::string& der = exported->stdout_bytes;
  std::string md5 = digest(EVP_md5(), der);
  result.md5 = hex(md5);
  result.md5_plain = lower_hex(md5);
  result.sha1 = hex(digest(EVP_sha1(), der));
  result.sha256 = hex(digest(EVP_sha256(), der));

  static const util::Regex owner_re(R"re((?m)^Owner:\s*(.*)$)re");
  static const util::Regex from_re(R"re((?m)^Valid from:\s*(.*?)\s+until:)re");
  static const util::Regex until_re(R"re((?m)until:\s*(.*)$)re");
  result.owner = first_group(owner_re, details->stdout);
  result.valid_from = first_group(from_re, details->stdout);
  result.valid_until = first_group(until_re, details->stdout);
  return result;
}

std::string dname_escape(std::string_view value) {
  std::string out;
  for (char ch : util::trim(value)) {
    if (std::string_view("\"+,;<=>\\").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : bytes) {
    if (!s.empty()) s += ':';
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string distinguished_name(const KeystoreRequest& r) {
  const std::string& cn = is_blank(r.cn) ? r.alias : r.cn;
  const std::pair<std::string_view, const std::string*> pairs[] = {{"CN", &cn}, {"OU", &r.ou}, {"O", &r.o},
                                                                   {"L", &r.l}, {"ST", &r.st}, {"C", &r.c}};
  std::vector<std::string> parts;
  for (const auto& [key, value] : pairs)
    if (!is_blank(*value)) parts.push_back(util::fmt("{}={}", key, dname_escape(*value)));
  return util::join(parts, ", ");
}

std::string store_type(std::string_view requested) {
  return util::to_lower_ascii(requested) == "jks" ? "JKS" : "PKCS12";
}

std::uint32_t validity_days(std::uint32_t years) {
  if (years == 0) return 365;
  return std::min<std::uint32_t>(years, 100) * 365;
}

Result<KeystoreInfo> generate(const KeystoreRequest& r) {
  std::string alias(util::trim(r.alias));
  bool ascii = std::all_of(r.alias.begin(), r.alias.end(), [](char ch) { return (unsigned char)ch < 0x80; });
  if (alias.empty() || !ascii) return fail("别名不能为空，且只能使用英文");

  std::size_t chars = 0;
  for (std::size_t i = 0; i < r.password.size(); ++chars) util::next_code_point(r.password, i);
  if (chars < 6) return fail("密码至少 6 位");
  if (store_type(r.store_type) == "PKCS12" && !pkcs12_password(r.password))
    return fail(
        "PKCS12 格式的签名文件密码只能使用英文字母、数字、空格和英文符号；含中文等其他字符的密码请选择 JKS "
        "格式");

  fs::path output(r.output);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(output, ec)))
    return fail("文件已存在，为防止覆盖已有签名，请换一个文件名: {}", r.output);
  if (fs::path parent = output.parent_path(); !parent.empty())
    if (auto made = util::create_dirs(parent); !made)
      return std::unexpected(util::ctx(made, "创建目录失败").error());

  auto c = kt();
  if (!c) return std::unexpected(c.error());
  c->arg("-genkeypair").arg("-keystore").arg(r.output).arg("-storetype").arg(store_type(r.store_type));
  c->arg("-alias").arg(alias).arg("-keyalg").arg("RSA").arg("-keysize").arg("2048");
  c->arg("-validity").arg(std::to_string(validity_days(r.validity_years)));
  store_password(*c, r.password);
  key_password(*c, r.password);
  c->arg("-dname").arg(distinguished_name(r)).arg("-noprompt");
  auto out = util::exec(std::move(*c), util::deadlines().keytool);
  if (!out || !out->ok) {
    // Nothing stood at the path before keytool ran: a file there now is one
    // it did not finish (a full disk leaves it empty), which would refuse the
    // next try as an existing keystore.
    if (fs::is_regular_file(fs::symlink_status(output, ec))) fs::remove(output, ec);
    if (!out) return std::unexpected(out.error());
    return fail("生成签名失败 {}: {}", r.output, explain(*out));
  }
  return info(r.output, r.password, alias);
}

Result<std::optional<KeystoreInfo>> project_info(const fs::path& root) {
  auto read = project::read_key_properties(root);
  if (!read) return std::unexpected(read.error());
  const auto& props = *read;
  if (!props) return std::optional<KeystoreInfo>();
  auto value = [&](const std::string& key) {
    auto it = props->find(key);
    return it == props->end() ? std::string() : it->second;
  };
  std::string store = util::path_text(project::resolve_store_file(root, value("storeFile")));
  auto found = info(store, value("storePassword"), value("keyAlias"));
  if (!found) return std::unexpected(found.error());
  return std::optional<KeystoreInfo>(std::move(*found));
}

}  // namespace signing
