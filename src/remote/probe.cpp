/*
 * Builds the commands that Remote::check writes to the Mac's login shell, reads the KEY=value
 * lines that come back, and turns ssh's standard error into a hint for the user. check spawns ssh
 * with all three streams piped, sends probe_script, keeps a bounded part of both outputs and waits
 * for the exit. A reply counts when ssh exited cleanly or printed a MACOS= line. A reply that
 * broke off gives cut_hint, a reply without macOS a refusal, and no reply at all failure_hint.
 */
#include "remote/probe.h"

#include "setup/mirrors.h"
#include "util/text.h"

namespace remote {

std::string probe_script() {
  // The rc file is sourced with its output silenced so that its PATH reaches the tools, and the
  // known Flutter and Homebrew folders go first. The mirror addresses apply only where the shell
  // has none set. Each echo prints its key even when the tool is missing, with an empty value
  // then, and POD= is printed last.
  return util::fmt(
      "if [ -n \"$ZSH_VERSION\" ]; then [ -f ~/.zshrc ] && . ~/.zshrc >/dev/null 2>&1; "
      "elif [ -f ~/.bashrc ]; then . ~/.bashrc >/dev/null 2>&1; fi\n"
      "export "
      "PATH=\"$HOME/development/flutter/bin:$HOME/flutter/bin:/opt/homebrew/bin:/usr/local/bin:$PATH\"\n"
      "export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8\n"
      "export PUB_HOSTED_URL=\"${PUB_HOSTED_URL:-{}}\" "
      "FLUTTER_STORAGE_BASE_URL=\"${FLUTTER_STORAGE_BASE_URL:-{}}\"\n"
      "echo \"MACOS=$(sw_vers -productVersion 2>/dev/null)\"\n"
      "echo \"FLUTTER=$(flutter --version 2>/dev/null | head -n 1)\"\n"
      "echo \"XCODE=$(xcodebuild -version 2>/dev/null | head -n 1)\"\n"
      "echo \"POD=$(pod --version 2>/dev/null)\"\n",
      setup::PUB_HOSTED_URL, setup::FLUTTER_STORAGE_BASE_URL);
}

namespace {

// A line without its line feed and a carriage return before it.
std::string_view strip_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The first line that starts with KEY= wins, and its rest is trimmed. A key with no line and a
// tool that printed nothing both give an empty string.
std::string value_of(const std::vector<std::string>& lines, std::string_view key) {
  std::string prefix = std::string(key) + "=";
  for (const std::string& line : lines) {
    std::string_view l = strip_cr(line);
    if (l.starts_with(prefix)) return std::string(util::trim(l.substr(prefix.size())));
  }
  return "";
}

// The last line of the trimmed text, trimmed.
std::string_view last_line(std::string_view text) {
  std::string_view all = util::trim(text);
  // For "a\nb\n" the trim leaves "a\nb", and the text after the last line feed is "b".
  if (auto nl = all.rfind('\n'); nl != std::string_view::npos) all = all.substr(nl + 1);
  return util::trim(all);
}

}  // namespace

RemoteInfo parse_probe(std::string_view output) {
  std::vector<std::string> lines = util::split(output, '\n');
  return {value_of(lines, "MACOS"), value_of(lines, "FLUTTER"), value_of(lines, "XCODE"),
          value_of(lines, "POD")};
}

bool probe_complete(std::string_view output) {
  for (const std::string& line : util::split(output, '\n'))
    if (line.starts_with("POD=")) return true;
  return false;
}

std::string failure_hint(std::string_view stderr_text) {
  std::string_view all = util::trim(stderr_text);
  std::string_view last = last_line(all);
  auto has = [&](std::string_view t) { return all.find(t) != std::string_view::npos; };
  // The checks run in order and the first substring found wins, so a standard error that holds
  // both "Permission denied" and "timed out" gets the login hint.
  if (all.empty()) return "连接远程 Mac 失败";
  if (has("Permission denied"))
    return "免密登录还没配置好：请在「设置 → 远程 Mac」点「配置免密登录」，输入一次 Mac 的登录密码";
  if (has("Connection refused"))
    return "Mac 拒绝连接：请在 Mac 的「系统设置 → 通用 → 共享」里打开「远程登录」";
  if (has("timed out") || has("No route") || has("Could not resolve") || has("not known"))
    return util::fmt("连不上这台 Mac：请确认地址正确、两台电脑在同一网络，且 Mac 没有休眠（{}）", last);
  if (has("Host key verification failed") || has("REMOTE HOST IDENTIFICATION HAS CHANGED"))
    return "这台 Mac 的身份指纹变了（可能重装过系统）。请删除 ~/.ssh/known_hosts 里对应的那一行后重试";
  return util::fmt("连接远程 Mac 失败：{}", last);
}

}  // namespace remote

namespace remote {

Result<RemoteInfo> Remote::check() const {
  util::Command c = ssh(kLoginShell);
  c.in = c.out = c.err = util::Stdio::pipe;
  auto child = util::spawn(c);
  if (!child) return fail("无法启动 ssh（Windows 需要启用系统自带的 OpenSSH 客户端）: {}", child.error());
  if (auto sent = util::write_pipe(std::move(child->in), probe_script()); !sent)
    return fail("发送命令失败: {}", sent.error());
  util::Kept out_kept(util::kKeepBytes), err_kept(util::kKeepBytes);
  util::read_both(child->out, child->err, out_kept, err_kept);
  auto ok = util::wait_child(child->pid);
  if (!ok) return fail("ssh 执行失败: {}", ok.error());
  std::string out = util::lossy_utf8(out_kept.bytes);
  // A nonzero exit that still brought a MACOS= line means the shell ran the probe, so the answer
  // is read rather than treated as a failed connection.
  if (*ok || out.find("MACOS=") != std::string::npos) {
    // A connection that broke off after the first lines tells nothing of
    // the tools whose lines never came.
    if (!*ok && !probe_complete(out)) return fail("{}", cut_hint(util::lossy_utf8(err_kept.bytes)));
    RemoteInfo info = parse_probe(out);
    // sw_vers gives no version off macOS, which leaves this empty.
    if (info.macos.empty()) return fail("连上了，但对方不是 macOS，只有 Mac 才能打包 iOS");
    return info;
  }
  return fail("{}", failure_hint(util::lossy_utf8(err_kept.bytes)));
}

std::string cut_hint(std::string_view stderr_text) {
  std::string_view last = last_line(stderr_text);
  if (last.empty()) return "与 Mac 的连接中断了，没有收到完整的检查结果，请重试";
  return util::fmt("与 Mac 的连接中断了，没有收到完整的检查结果，请重试（{}）", last);
}

}  // namespace remote
