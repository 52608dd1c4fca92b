#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/dirs.h"
#include "remote/remote.h"
#include "util/files.h"
#include "util/text.h"

namespace remote {

namespace fs = std::filesystem;

namespace {

// The install command the Mac's shell runs with the public key on its input.
constexpr std::string_view kInstall =
    "k=$(cat); mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch ~/.ssh/authorized_keys && "
    "chmod 600 ~/.ssh/authorized_keys && (grep -qxF \"$k\" ~/.ssh/authorized_keys || "
    "echo \"$k\" >> ~/.ssh/authorized_keys)";

// The text as one word of a POSIX shell: in apostrophes, an apostrophe
// inside as '\''.
std::string sh_quote(std::string_view text) { return "'" + util::replace_all(text, "'", "'\\''") + "'"; }

std::string script(const Remote& r, const fs::path& pub) {
  return util::fmt(
      "#!/bin/sh\n"
      "echo '正在把本机公钥添加到 {}，请输入这台 Mac 的登录密码（输入时不显示）'\n"
      "if ssh -p {} -o StrictHostKeyChecking=accept-new {} '{}' < {}; then echo; "
      "echo '配置完成，可以关闭此窗口，回到Vellacor点「测试连接」'; else echo; "
      "echo '配置失败，请检查地址、用户名和密码'; fi\n",
      r.destination, r.port, r.destination, kInstall, sh_quote(util::path_text(pub)));
}

Status write_script(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(util::errno_text(errno));
  int err = 0;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return std::unexpected(util::errno_text(err));
  return {};
}

}  // namespace

Status authorize(const settings::RemoteMac& mac) {
  auto r = Remote::create(mac);
  if (!r) return std::unexpected(r.error());
  if (auto key = public_key(); !key) return std::unexpected(key.error());
  auto pub = public_key_path();
  if (!pub) return std::unexpected(pub.error());

  fs::path path = platform::dirs::temp() / "vellacor-authorize.command";
  if (auto s = write_script(path, script(*r, *pub)); !s) return fail("写入脚本失败: {}", s.error());
  std::error_code ec;
  fs::permissions(path, fs::perms(0755), fs::perm_options::replace, ec);

  // Started directly, with the program's own environment: macOS opens the
  // file in Terminal, where ssh asks for the Mac's password.
  util::Command open("open");
  open.arg(path.string());
  open.in = util::Stdio::null;
  auto child = util::spawn(open);
  if (!child) return fail("无法打开终端: {}", child.error());
  // The answer does not wait for it; a thread of its own reaps it.
  std::thread([pid = child->pid] { (void)util::wait_child(pid); }).detach();
  return {};
}

}  // namespace remote
