#include "platform/dirs.h"
#include "remote/remote.h"
#include "util/files.h"
#include "util/text.h"

namespace remote {

namespace fs = std::filesystem;

Result<fs::path> key_path() {
  auto home = platform::dirs::home();
  if (!home) return fail("找不到用户目录");
  return *home / ".ssh" / "id_ed25519";
}

Result<fs::path> public_key_path() {
  auto key = key_path();
  if (!key) return std::unexpected(key.error());
  return key->replace_extension("pub");
}

Result<std::string> public_key() {
  auto key = key_path();
  if (!key) return std::unexpected(key.error());
  fs::path pub = *public_key_path();
  std::error_code ec;
  // The names themselves are looked at, not what they point to: a dangling
  // link there is a key file that cannot be read, not a missing one, and
  // ssh-keygen would make the private key and then fail on the public one.
  if (!fs::exists(fs::symlink_status(pub, ec))) {
    // A private key without its public half is the user's own: it is never
    // overwritten, and a new pair cannot be made beside it.
    if (fs::exists(fs::symlink_status(*key, ec)))
      return fail("生成 SSH 密钥失败：已有私钥 {}，但缺少它的公钥 {}。这把私钥保持原样，没有生成新的密钥",
                  *key, pub);
    if (fs::create_directories(key->parent_path(), ec); ec)
      return fail("创建 .ssh 目录失败: {}", util::errno_text(ec.value()));
    auto made = util::exec(
        util::cmd("ssh-keygen")
            .arg_list({"-t", "ed25519", "-q", "-N", "", "-C", "vellacor-builder", "-f", key->string()}),
        util::deadlines().ssh_keygen);
    if (!made) return std::unexpected(made.error());
    if (!made->ok) return fail("生成 SSH 密钥失败：{}", util::trim(made->stderr));
  }
  auto text = util::read_file(pub);
  if (!text) return fail("读取失败 {}: {}", pub, text.error());
  return std::string(util::trim(*text));
}

}  // namespace remote
