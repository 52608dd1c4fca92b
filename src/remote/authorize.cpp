#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dirs.h"
#include "remote/remote.h"
#include "remote/terminal.h"
#include "util/files.h"
#include "util/text.h"

namespace remote {

namespace fs = std::filesystem;

namespace {

// The install command the Mac's shell runs with the public key on its input.
// It adds the line feed that a last line may lack, so the key never joins
// the key before it, appends the key only when no line equals it, and ends
// unsuccessfully unless the key then stands in the file as a line of its own.
constexpr std::string_view kInstall =
    "k=$(cat); [ -n \"$k\" ] && mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch ~/.ssh/authorized_keys && "
    "chmod 600 ~/.ssh/authorized_keys && (grep -qxF \"$k\" ~/.ssh/authorized_keys || "
    "{ [ -z \"$(tail -c 1 ~/.ssh/authorized_keys)\" ] || echo >> ~/.ssh/authorized_keys; "
    "echo \"$k\" >> ~/.ssh/authorized_keys; }) && grep -qxF \"$k\" ~/.ssh/authorized_keys";

// The text as one word of a POSIX shell: in apostrophes, an apostrophe
// inside as '\''.

std::string script(const Remote& r, const fs::path& pub) {
  return util::fmt(
      "#!/bin/sh\n"
      "echo '正在把本机公钥添加到 {}，请输入这台 Mac 的登录密码（输入时不显示）'\n"
      "if ssh -p {} -o StrictHostKeyChecking=accept-new {} '{}' < {}; then echo; "
      "echo '配置完成，可以关闭此窗口，回到Vellacor点「测试连接」'; else echo; "
      "echo '配置失败，请检查地址、用户名和密码'; fi\n",
      r.destination, r.port, r.destination, kInstall, util::sh_quote(util::path_text(pub)));
}

// Writes the script into a folder of its own that only this user may enter,
// made afresh in the shared temporary folder: nothing planted there (a
// symbolic link at the script's name) is followed or written through.
Result<fs::path> write_script(std::string_view text) {
  std::string folder = (platform::dirs::temp() / "vellacor-authorize-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return std::unexpected(util::errno_text(errno));
  fs::path path = fs::path(folder) / "vellacor-authorize.command";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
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
  return path;
}

}  // namespace

Status authorize(const settings::RemoteMac& mac) {
  auto r = Remote::create(mac);
  if (!r) return std::unexpected(r.error());
  if (auto key = public_key(); !key) return std::unexpected(key.error());
  auto pub = public_key_path();
  if (!pub) return std::unexpected(pub.error());

  auto path = write_script(script(*r, *pub));
  if (!path) return fail("写入脚本失败: {}", path.error());
  std::error_code ec;
  fs::permissions(*path, fs::perms(0755), fs::perm_options::replace, ec);
  // ssh asks for the Mac's password in the window that opens.
  return open_script(*path);
}

}  // namespace remote
