// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients: it records
// every request and answers each with the response set for its target, else
// with the response set last, or holds the connection open without a word.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test {

struct HttpRequest {
  std::string method;
  std::string target;                                        // the request target: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  HttpResponse(int status = 200, std::string body = {}, std::string content_type = "application/json")
      : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
  // Announces `length` bytes, sends `body` (fewer), closes: a body cut short.
  static HttpResponse cut_short(int status, std::string body, std::size_t length);
  // Reads the request, then never answers.
  static HttpResponse silence();

  int status;
  std::string body;
  std::string content_type;
  bool silent = false;
  std::optional<std::size_t> declared_length;
};

class LocalHttp {
 public:
  LocalHttp();  // listens on an ephemeral port
  ~LocalHttp();
  LocalHttp(const LocalHttp&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  void respond(HttpResponse response);
  // The answer to requests for `target` (path and query), whatever was set last.
  void respond_at(std::string target, HttpResponse response);
  std::vector<HttpRequest> requests();

 private:
  void serve();
  void handle(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  HttpResponse response_;
  std::map<std::string, HttpResponse> routes_;
  std::vector<HttpRequest> requests_;
  std::vector<int> held_;  // silent connections, closed at the end
  std::thread thread_;
};

}  // namespace test
