// Child processes: one command type, started with posix_spawn with an
// environment built explicitly for the child (the program's own environment
// is never changed for a child), and the helpers every module runs its
// external programs through.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/deadlines.h"  // the deadline of each kind of child that exec runs
#include "util/result.h"

namespace util {

namespace fs = std::filesystem;

// Where a standard stream of the child goes.
enum class Stdio { inherit, null, pipe };

// A child process to start. The child gets the program's own environment as
// it is when the child starts, with `env` set on top of it.
struct Command {
  fs::path program;  // a name looked up on the child's PATH, or a path
  std::vector<std::string> args;
  std::optional<fs::path> dir;                           // working folder; the program's own when unset
  std::vector<std::pair<std::string, std::string>> env;  // variables set in the child, one per name
  Stdio in = Stdio::inherit;
  // When set, standard input reads this open file instead (the child shares
  // its offset); `in` is then not looked at. The caller keeps it open until
  // the child has started.
  std::optional<int> in_file;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  bool own_group = false;  // lead a new process group (group id = its process id)
  // Lead a new session instead, and with it a new process group: the child
  // then has no controlling terminal, so it can neither wait for one nor be
  // stopped by one, and a signal to the group reaches what it started.
  bool own_session = false;

  explicit Command(fs::path program) : program(std::move(program)) {}
  Command& arg(std::string a);
  Command& arg_list(const std::vector<std::string>& list);
  Command& set_env(std::string name, std::string value);  // replaces an earlier value of `name`
  Command& current_dir(fs::path folder);

  // The value this command sets for `name`, if it sets one.
  const std::string* env_value(std::string_view name) const;
  // The child's whole environment as "NAME=value" entries.
  std::vector<std::string> environment() const;
};

// The parent's end of one pipe; closed when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// A started child: its process id and the parent's ends of the piped streams.
struct Child {
  pid_t pid = -1;
  Fd in, out, err;
};

// Starts the command. The failure is the system's text for why it could not
// start (program not found or not executable, bad working folder, ...).
Result<Child> spawn(const Command& command);

// Writes all the bytes into a pipe to a child, then closes it. A child that
// closed its input early fails the writing with the system's text ("Broken
// pipe") instead of raising SIGPIPE; the calling thread's signal mask is left
// as it was.
Status write_pipe(Fd fd, std::string_view bytes);

// write_pipe for a thread of its own, where a failure is of no interest.
void feed_pipe(Fd fd, std::string bytes);

// What is kept of one output stream of a child: at most `most` bytes. Past
// them the stream is still read to its end and the rest dropped, so that the
// child never blocks on a full pipe; `cut` tells that this happened.
struct Kept {
  explicit Kept(std::size_t most) : most(most) {}
  void add(std::string_view more);
  std::size_t most;
  std::string bytes;
  bool cut = false;
};

// How much of each output stream a run to completion keeps.
inline constexpr std::size_t kKeepBytes = std::size_t{16} << 20;

// Reads both pipes of a child into `out_kept` and `err_kept`, whichever has
// data first, so that a child filling one pipe never blocks while the other
// is read, until both reach their end (true) or `until` passes (false).
bool read_both(Fd& out, Fd& err, Kept& out_kept, Kept& err_kept,
               std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

// Waits for the child to end; the result tells whether it exited normally
// with status 0. The failure is the system's text.
Result<bool> wait_child(pid_t pid);

// The result of running a command to completion.
struct Output {
  std::string stdout;        // decoded as UTF-8, invalid bytes replaced
  std::string stderr;        // the same
  std::string stdout_bytes;  // standard output exactly as received
  bool ok = false;           // exited normally with status 0
};

// The Output of a child that ended, from what was kept of its streams. An
// output cut at its bound is no success, whatever the exit status, and its
// standard error then ends with the line "输出超过 {most} 字节，其余部分未读取".
Output output_of(Kept out, Kept err, bool exited_ok);

// The failure of a child that did not end within its deadline:
// "{program's file name} 在 {N} 秒内没有结束，已终止".
std::string overran(const fs::path& program, std::chrono::seconds deadline);

// A command for `program` prepared with the login-shell environment:
// PATH is the merged search path, the captured variables are set where the
// program's own environment lacks them, LANG is "en_US.UTF-8" unless the
// program's own LANG is non-empty text, and standard input is the null device.
Command cmd(std::string_view program);
Command cmd(const fs::path& program);
inline Command cmd(const char* program) { return cmd(std::string_view(program)); }
inline Command cmd(const std::string& program) { return cmd(std::string_view(program)); }

// The bounds of a run to completion: how long the child may take, and how
// much of each output stream is kept.
struct Bounds {
  Bounds(std::chrono::seconds deadline, std::size_t keep = kKeepBytes) : deadline(deadline), keep(keep) {}
  std::chrono::seconds deadline;
  std::size_t keep;
};

// Runs the command to completion, as the leader of a process group of its
// own (of a session of its own when the command asks for one: a shell that
// may want a terminal; on Linux a session is also a scheduling group, and
// those of short children were seen starved for over a minute on a loaded
// two-core machine), with standard output captured, and standard error too unless the command
// sends it to the null device; at most `bounds.keep` bytes of each are kept
// (see output_of). When the command's standard input is a pipe, `input` is
// written to it and the pipe closed. A non-zero exit is no error; the
// failures are "执行命令失败: {system text}" when it cannot start, and
// `overran` once the deadline has passed before the child ended and its
// pipes reached their end: its whole process group is then killed.
Result<Output> exec(Command command, Bounds bounds, std::string_view input = {});

// Whether a failure of exec is the program's failure to start (the other
// failure is a run past the deadline).
bool failed_to_start(std::string_view failure);

// The first folder of the cached search path holding a regular file `name`
// (symbolic links followed; the execute permission is not looked at).
std::optional<fs::path> find_executable(std::string_view name);

// Splits a typed argument string at Unicode white space; double quotes and
// apostrophes group, with no escape character.
std::vector<std::string> split_args(std::string_view text);

}  // namespace util
