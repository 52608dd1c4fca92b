/*
 * Serves fixed bodies over HTTP/1.1 on a loopback port that the kernel chooses. The constructor
 * binds the socket and starts an acceptor thread, which starts one worker thread per connection.
 * Each worker reads one request head, records its target, answers from the table and closes the
 * connection. The table, the request log and the worker list share one mutex, and the stop flag
 * ends both the acceptor and any stalled response. The destructor joins the acceptor before taking
 * the worker list, so no worker can be added after the list is taken.
 */
#include "support/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test {

namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero, or any error other than EINTR, ends the send with false; a partial send loops on the
    // remainder.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FileServer::FileServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FileServer::~FileServer() {
  // Shutting down the listening socket makes the blocked accept4 fail, so the acceptor sees stop_
  // and returns. It is joined before the socket is closed.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard l(lock_);
    // Swapping under the lock and joining outside it keeps a worker from waiting on lock_ while it
    // is being joined.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

void FileServer::put(const std::string& path, std::string body) {
  std::lock_guard l(lock_);
  files_[path] = {std::move(body), false};
}

void FileServer::put_stalled(const std::string& path, std::string body) {
  std::lock_guard l(lock_);
  files_[path] = {std::move(body), true};
}

std::vector<std::string> FileServer::requests() {
  std::lock_guard l(lock_);
  return requests_;
}

void FileServer::accept_loop() {
  while (!stop_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted or aborted connections are retried; any other error, such as the one after
      // shutdown, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard l(lock_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FileServer::serve(int fd) {
  std::string request;
  char buf[4096];
  // Reading stops at the blank line that ends the head, and any body is never read. A client that
  // closes before then gets no answer.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t sp1 = request.find(' ');
  std::size_t sp2 = request.find(' ', sp1 + 1);
  // The target is the text between the first two spaces, so "GET /a/b.json HTTP/1.1" gives
  // "/a/b.json".
  std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);

  Entry entry;
  bool found = false;
  {
    std::lock_guard l(lock_);
    requests_.push_back(target);
    if (auto it = files_.find(target); it != files_.end()) {
      // The entry is copied so that the answer is sent without holding the lock.
      entry = it->second;
      found = true;
    }
  }
  if (!found) {
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    return;
  }
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(entry.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!entry.stall) {
    send_all(fd, head + entry.body);
    return;
  }
  // Only the first half is sent, for example 3 of 7 bytes, while Content-Length announces all 7,
  // so the client keeps waiting for the rest.
  if (!send_all(fd, head + entry.body.substr(0, entry.body.size() / 2))) return;
  // Hold the rest back until the client hangs up or the server stops.
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    // Polling every 50 ms lets a stop be noticed. A readable socket whose recv returns zero or an
    // error means the client has hung up.
    int r = ::poll(&p, 1, 50);
    if (r > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace test
