// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients, plain or
// over TLS with a certificate of the test's own authority: it records every
// request and answers each with the response set for its target, else with
// the response set last, or holds the connection open without a word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/harness.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace test {

// A certificate authority made for the test run, and a server certificate it
// signed for the given host names (made with the openssl program).
struct TestCa {
  fs::path ca;    // the authority's certificate (PEM), for the clients
  fs::path cert;  // the server's certificate (PEM)
  fs::path key;   // the server's private key (PEM)
  // One authority per test program, in a folder removed at its end; the
  // server certificate names every host of `hosts`.
  static const TestCa& shared(const std::vector<std::string>& hosts);
};

struct HttpRequest {
  std::string method;
  std::string target;                                        // the request target: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  // How the end of the body is told: by the length announced before it, by a
  // last empty chunk, or by closing the connection.
  enum class Framing { length, chunked, close };

  HttpResponse(int status = 200, std::string body = {}, std::string content_type = "application/json")
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
  // A body of `body`, `piece` `repeats` times and `end`, made as it is sent,
  // so that gigabytes cost the server no memory.
  static HttpResponse repeated(int status, std::string body, std::string piece, std::uint64_t repeats,
                               std::string end, Framing framing);
  // Sends the client on to `location`.
  static HttpResponse redirect(int status, std::string location);
  // Announces `length` bytes, sends `body` (fewer), closes: a body cut short.
  static HttpResponse cut_short(int status, std::string body, std::size_t length);
  // Reads the request, then never answers.
  static HttpResponse silence();
  // Announces the whole body, sends its first `sent` bytes, then goes quiet
  // with the connection open: a server that stalls in the middle.
  static HttpResponse stall_after(int status, std::string body, std::size_t sent);

  int status;
  std::string body;
  std::string content_type;
  bool silent = false;
  std::optional<std::size_t> declared_length;
  std::optional<std::size_t> stall_at;  // bytes of the body sent before going quiet
  std::string piece;                    // sent `repeats` times after `body`, then `end`
  std::uint64_t repeats = 0;
  std::string end;
  Framing framing = Framing::length;
  std::vector<std::pair<std::string, std::string>> headers;  // sent after the usual ones
};

class LocalHttp {
 public:
  LocalHttp();  // listens on an ephemeral port
  // The same over TLS with the authority's server certificate.
  explicit LocalHttp(const TestCa& tls);
  ~LocalHttp();
  LocalHttp(const LocalHttp&) = delete;

  // "http://127.0.0.1:{port}", or "https://..." over TLS
  std::string url() const;
  int port() const { return port_; }
  void respond(HttpResponse response);
  // The answer to requests for `target` (path and query), whatever was set last.
  void respond_at(std::string target, HttpResponse response);
  std::vector<HttpRequest> requests();

 private:
  struct Conn;
  explicit LocalHttp(const TestCa* tls);
  void serve();
  void handle(Conn conn);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  HttpResponse response_;
  std::map<std::string, HttpResponse> routes_;
  std::vector<HttpRequest> requests_;
  SSL_CTX* tls_ = nullptr;
  std::vector<Conn> held_;  // silent connections, closed at the end
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses every connection, as a machine without
// network does: bound for the object's life, so nothing else can listen
// there, but never listening.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace test
