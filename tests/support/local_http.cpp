#include "support/local_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "util/fmt.h"
#include "util/text.h"

namespace test {

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (util::to_lower_ascii(k) == util::to_lower_ascii(name)) return v;
  return std::nullopt;
}

HttpResponse HttpResponse::cut_short(int status, std::string body, std::size_t length) {
  HttpResponse r(status, std::move(body));
  r.declared_length = length;
  return r;
}

HttpResponse HttpResponse::silence() {
  HttpResponse r;
  r.silent = true;
  return r;
}

LocalHttp::LocalHttp() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LocalHttp::~LocalHttp() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listener_);
}

std::string LocalHttp::url() const { return util::fmt("http://127.0.0.1:{}", port_); }

void LocalHttp::respond(HttpResponse response) {
  std::lock_guard l(lock_);
  response_ = std::move(response);
}

void LocalHttp::respond_at(std::string target, HttpResponse response) {
  std::lock_guard l(lock_);
  routes_.insert_or_assign(std::move(target), std::move(response));
}

std::vector<HttpRequest> LocalHttp::requests() {
  std::lock_guard l(lock_);
  return requests_;
}

void LocalHttp::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handle(fd);
  }
}

namespace {

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads more bytes into `buf`; false at the end or after 10 quiet seconds.
bool read_more(int fd, std::string& buf) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

void LocalHttp::handle(int fd) {
  std::string buf;
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_more(fd, buf)) return (void)::close(fd);

  HttpRequest req;
  std::vector<std::string> lines = util::split(std::string_view(buf).substr(0, end), '\n');
  std::vector<std::string> first = util::split(util::trim(lines[0]), ' ');
  req.method = first.size() > 0 ? first[0] : "";
  req.target = first.size() > 1 ? first[1] : "";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = util::trim(lines[i]);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      req.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(util::trim(line.substr(colon + 1))));
  }
  if (auto expect = req.header("Expect"); expect && util::to_lower_ascii(*expect) == "100-continue")
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  std::size_t length = std::strtoul(req.header("Content-Length").value_or("0").c_str(), nullptr, 10);
  req.body = buf.substr(end + 4);
  while (req.body.size() < length && read_more(fd, req.body)) {
  }

  HttpResponse r;
  {
    std::lock_guard l(lock_);
    requests_.push_back(req);
    auto route = routes_.find(req.target);
    r = route != routes_.end() ? route->second : response_;
  }
  if (r.silent) {
    held_.push_back(fd);
    return;
  }
  send_all(
      fd, util::fmt("HTTP/1.1 {} Test\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                    r.status, r.content_type, r.declared_length.value_or(r.body.size())));
  send_all(fd, r.body);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace test
