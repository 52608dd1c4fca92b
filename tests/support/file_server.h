// A small HTTP/1.1 server on 127.0.0.1 for download tests: it answers GET
// requests from a table of paths, 404 for any other path, and can hold a
// response half-sent until the client goes away (a download to cancel).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

class FileServer {
 public:
  FileServer();  // listens on an ephemeral port
  ~FileServer();
  FileServer(const FileServer&) = delete;

  int port() const { return port_; }
  // Serves `body` at `path` (the request target, e.g. "/host/a/b.json").
  void put(const std::string& path, std::string body);
  // Sends the headers and half of `body`, then stalls until the client closes.
  void put_stalled(const std::string& path, std::string body);
  // The request targets received so far, in order.
  std::vector<std::string> requests();

 private:
  struct Entry {
    std::string body;
    bool stall = false;
  };
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::map<std::string, Entry> files_;  // guarded by lock_
  std::vector<std::string> requests_;   // guarded by lock_
  std::vector<std::thread> workers_;    // guarded by lock_
  std::thread acceptor_;
};

}  // namespace test
