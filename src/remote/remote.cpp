/*
 * Turns the settings' host, user and port into a checked ssh destination and builds ssh command
 * lines from it. to_json gives the probe's answer as a record, with the pod version under the key
 * cocoapods.
 */
#include "remote/remote.h"

#include <algorithm>

#include "util/text.h"

namespace remote {

util::json::Record to_json(const RemoteInfo& info) {
  util::json::Record r = util::json::Record::object();
  r["macos"] = info.macos;
  r["flutter"] = info.flutter;
  r["xcode"] = info.xcode;
  r["cocoapods"] = info.cocoapods;
  return r;
}

namespace {

bool allowed(std::string_view part) {
  // A leading "-" would make "user@host" an option of ssh.
  if (part.starts_with('-')) return false;
  // An empty part passes this check; create rejects empty parts before it calls this.
  return std::ranges::all_of(part, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == ':';
  });
}

}  // namespace

Result<Remote> Remote::create(const settings::RemoteMac& mac) {
  std::string_view host = util::trim(mac.host);
  std::string_view user = util::trim(mac.user);
  if (host.empty() || user.empty()) return fail("请先在「设置 → 远程 Mac」里填写 Mac 的地址和用户名");
  if (!allowed(host) || !allowed(user)) return fail("Mac 地址或用户名含有不支持的字符");
  return Remote{util::fmt("{}@{}", user, host), mac.port == 0 ? std::uint16_t(22) : mac.port};
}

std::vector<std::string> Remote::opts(std::string_view port_flag) const {
  // BatchMode makes ssh fail rather than ask for a password, and accept-new records a host key
  // seen for the first time but refuses one that changed.
  return {"-o",
          "BatchMode=yes",
          "-o",
          "ConnectTimeout=15",
          "-o",
          "StrictHostKeyChecking=accept-new",
          "-o",
          "ServerAliveInterval=30",
          std::string(port_flag),
          std::to_string(port)};
}

util::Command Remote::ssh(std::string_view remote_command) const {
  util::Command c = util::cmd("ssh");
  c.arg_list(opts("-p")).arg(destination).arg(std::string(remote_command));
  return c;
}

}  // namespace remote
