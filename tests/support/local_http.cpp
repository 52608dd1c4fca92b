/*
 * Runs a one-thread HTTP/1.1 test server on loopback. The constructor optionally loads the TestCa
 * certificate into an OpenSSL context, binds an ephemeral port and starts serve. serve polls the
 * listener until the destructor sets stop_ and joins. Each accepted connection is handled to
 * completion on that thread, one at a time. handle parses the request, records it and picks its
 * response under lock_, which the test thread shares through respond, respond_at and requests.
 * Silent and stalled connections are parked in held_ and closed only when serve ends.
 */
#include "support/local_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "util/fmt.h"
#include "util/process.h"
#include "util/text.h"

namespace test {

namespace {

// Throws with openssl's stderr, or the exec error, when the program cannot run or does not end ok,
// so certificate setup fails loudly.
void openssl(const std::vector<std::string>& args) {
  util::Command c("openssl");
  c.arg_list(args);
  auto out = util::exec(c, test::kToolDeadline);
  if (!out || !out->ok)
    throw std::runtime_error("openssl " + util::join(args, " ") + ": " + (out ? out->stderr : out.error()));
}

}  // namespace

// Both statics are initialised once per program, so `hosts` counts only on the first call. Later
// calls get the same certificate whatever hosts they pass. Steps: a self-signed authority with a
// fresh P-256 key, a request for the server key, then the authority's signature with the extension
// file. Both certificates last two days.
const TestCa& TestCa::shared(const std::vector<std::string>& hosts) {
  static TempDir dir;
  static TestCa ca = [&] {
    TestCa c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    std::vector<std::string> names;
    // Example: hosts {"a.test", "b.test"} give "subjectAltName=DNS:a.test,DNS:b.test"; CA:FALSE
    // keeps the server certificate from acting as an authority.
    for (const auto& h : hosts) names.push_back("DNS:" + h);
    write_text(ext, "subjectAltName=" + util::join(names, ",") + "\nbasicConstraints=CA:FALSE\n");
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                             "-nodes"};
    // Appends `b` to a copy of `a`, to assemble the openssl argument lists.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    openssl(with({"req", "-x509"}, with(ec_key, {"-keyout", ca_key.string(), "-out", c.ca.string(), "-days",
                                                 "2", "-subj", "/CN=Vellacor test authority"})));
    openssl(
        with({"req"}, with(ec_key, {"-keyout", c.key.string(), "-out", csr.string(), "-subj", "/CN=test"})));
    openssl({"x509", "-req", "-in", csr.string(), "-CA", c.ca.string(), "-CAkey", ca_key.string(),
             "-CAcreateserial", "-out", c.cert.string(), "-days", "2", "-extfile", ext.string()});
    return c;
  }();
  return ca;
}

// One connection, plain or over TLS.
struct LocalHttp::Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // Any TLS read that yields no bytes becomes -1, so a TLS close or error ends read_more just as a
  // plain recv of 0 or -1 does.
  ssize_t recv(char* buf, std::size_t size) {
    if (!ssl) return ::recv(fd, buf, size, 0);
    int n = SSL_read(ssl, buf, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  ssize_t send(const char* buf, std::size_t size) {
    if (!ssl) return ::send(fd, buf, size, MSG_NOSIGNAL);
    int n = SSL_write(ssl, buf, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  // With TLS, the close notice goes out first; then the write side is shut so the client sees the
  // end of the stream, and the descriptor is closed.
  void close() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
};

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (util::to_lower_ascii(k) == util::to_lower_ascii(name)) return v;
  return std::nullopt;
}

// handle announces declared_length instead of the real size, so the body arrives shorter than
// promised.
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

// handle sends the head announcing the whole body but only its first `sent` bytes, then parks the
// connection.
HttpResponse HttpResponse::stall_after(int status, std::string body, std::size_t sent) {
  HttpResponse r(status, std::move(body), "application/octet-stream");
  r.stall_at = sent;
  return r;
}

// Only `piece` is stored; handle sends it `repeats` times while streaming.
HttpResponse HttpResponse::repeated(int status, std::string body, std::string piece, std::uint64_t repeats,
                                    std::string end, Framing framing) {
  HttpResponse r(status, std::move(body));
  r.piece = std::move(piece);
  r.repeats = repeats;
  r.end = std::move(end);
  r.framing = framing;
  return r;
}

HttpResponse HttpResponse::redirect(int status, std::string location) {
  HttpResponse r(status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

namespace {

// A TCP socket bound to an ephemeral port of 127.0.0.1, and the port.
int bind_loopback(int& port) {
  // Port 0 lets the kernel pick a free port, which getsockname reads back. Without listen,
  // connects to it are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot bind on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

LocalHttp::LocalHttp(const TestCa& tls) : LocalHttp(&tls) {}

LocalHttp::LocalHttp() : LocalHttp(nullptr) {}

// The TLS context and the listener are ready before the thread starts, so serve never sees them
// half made. The backlog of 16 queues clients while handle serves one.
LocalHttp::LocalHttp(const TestCa* tls) {
  if (tls) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, tls->cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load the test certificate");
  }
  listener_ = bind_loopback(port_);
  if (::listen(listener_, 16) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { serve(); });
}

RefusedPort::RefusedPort() { socket_ = bind_loopback(port_); }

RefusedPort::~RefusedPort() { ::close(socket_); }

// serve notices stop_ within one 50 ms poll. If it is inside handle with a quiet client, the join
// can wait up to the 10-second receive timeout. The listener is closed only after the join, since
// serve polls it.
LocalHttp::~LocalHttp() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
  if (tls_) SSL_CTX_free(tls_);
}

std::string LocalHttp::url() const { return util::fmt("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_); }

// The fallback for every target that has no route from respond_at.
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
  // A client that hangs up mid-answer fails the write (EPIPE) instead of
  // raising SIGPIPE; TLS writes have no MSG_NOSIGNAL.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // The 50 ms poll timeout makes the loop check stop_ that often even when no client arrives.
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that goes quiet holds the server 10 seconds at most.
    timeval quiet{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    // Connections are handled inline, so a slow client delays the next accept. A failed TLS
    // handshake is closed and skipped without recording a request.
    Conn conn{fd, nullptr};
    if (tls_) {
      conn.ssl = SSL_new(tls_);
      SSL_set_fd(conn.ssl, fd);
      if (SSL_accept(conn.ssl) != 1) {
        conn.close();
        continue;
      }
    }
    handle(conn);
  }
  // Here, where a write to a client that hung up cannot raise SIGPIPE.
  for (Conn& c : held_) c.close();
}

namespace {

// False when the client hung up.
template <class Conn>
bool send_all(Conn& c, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = c.send(bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads more bytes into `buf`; false at the end or after 10 quiet seconds.
template <class Conn>
bool read_more(Conn& c, std::string& buf) {
  char chunk[4096];
  ssize_t n = c.recv(chunk, sizeof chunk);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Header lines are split on line feeds and trimmed of carriage returns. Method and target come
// from the first line; lines without a colon are dropped. A 100-continue expectation is answered
// before the body is read. The body is read until Content-Length bytes have arrived; a missing or
// unparsable length counts as 0.
void LocalHttp::handle(Conn fd) {
  std::string buf;
  std::size_t end;
  // A client that closes or stays quiet 10 seconds before the blank line leaves no recorded
  // request.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_more(fd, buf)) return fd.close();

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
  // Bytes read past the blank line together with the headers already belong to the body.
  req.body = buf.substr(end + 4);
  while (req.body.size() < length && read_more(fd, req.body)) {
  }

  HttpResponse r;
  {
    std::lock_guard l(lock_);
    requests_.push_back(req);
    auto route = routes_.find(req.target);
    // Routes match the whole target, query included. Example: "/a?x=1" does not match a route for
    // "/a" and falls back to response_.
    r = route != routes_.end() ? route->second : response_;
  }
  // Nothing is written; the connection is parked and closed only when serve ends.
  if (r.silent) {
    held_.push_back(fd);
    return;
  }
  using Framing = HttpResponse::Framing;
  std::string head = util::fmt("HTTP/1.1 {} Test\r\nContent-Type: {}\r\n", r.status, r.content_type);
  // Example: body "a", piece "xy" three times and end "z" announce Content-Length 8 unless
  // declared_length overrides it. Close framing sends neither header, so closing the connection
  // ends the body.
  if (r.framing == Framing::length) {
    std::uint64_t size = r.body.size() + r.repeats * r.piece.size() + r.end.size();
    head += util::fmt("Content-Length: {}\r\n", r.declared_length.value_or(size));
  } else if (r.framing == Framing::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  send_all(fd, head + "Connection: close\r\n\r\n");
  if (r.stall_at) {
    send_all(fd, std::string_view(r.body).substr(0, *r.stall_at));
    held_.push_back(fd);
    return;
  }
  // The body in blocks of 64 KiB or so, each a chunk of its own when
  // chunked; false once the client hung up.
  std::string block;
  // An empty block is sent raw, which writes nothing, because a zero-size chunk would end a
  // chunked body early. Other chunked blocks get their size in hex before them and CRLF after.
  auto flush = [&] {
    if (block.empty() || r.framing != Framing::chunked) return send_all(fd, std::exchange(block, {}));
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", block.size());
    return send_all(fd, size) && send_all(fd, std::exchange(block, {}) + "\r\n");
  };
  // Flushes once the block reaches 65536 bytes, so memory stays near 64 KiB plus one piece however
  // many repeats follow.
  auto add = [&](std::string_view bytes) {
    block += bytes;
    return block.size() < (64 << 10) || flush();
  };
  bool open = add(r.body);
  for (std::uint64_t i = 0; open && i < r.repeats; ++i) open = add(r.piece);
  // The last empty chunk goes out only after everything else was sent; closing then ends the body
  // for close framing.
  if (open && add(r.end) && flush() && r.framing == Framing::chunked) send_all(fd, "0\r\n\r\n");
  fd.close();
}

}  // namespace test
