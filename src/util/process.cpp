/*
 * Builds commands and runs them as child processes through posix_spawn, with each standard stream
 * inherited, sent to /dev/null or piped. `exec` is the main path: it forces stdout (and stderr
 * unless it is null) onto pipes and gives the child its own process group. A thread feeds the
 * input while `read_both` drains both outputs into size-bounded `Kept` buffers. It then polls
 * `waitpid` until the shared deadline and kills the whole group on overrun. `cmd` prepares a
 * `Command` with the login shell's PATH and variables. `split_args` turns a quoted text into
 * arguments.
 */
#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "util/environ.h"
#include "util/files.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace util {

Command& Command::arg(std::string a) {
  args.push_back(std::move(a));
  return *this;
}

Command& Command::arg_list(const std::vector<std::string>& list) {
  args.insert(args.end(), list.begin(), list.end());
  return *this;
}

// A name already present keeps its position and takes the new value, so setting "A" twice leaves
// one entry holding the last value.
Command& Command::set_env(std::string name, std::string value) {
  for (auto& [n, v] : env) {
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::current_dir(fs::path folder) {
  dir = std::move(folder);
  return *this;
}

// The pointer points into `env` and is invalidated once `env` grows.
const std::string* Command::env_value(std::string_view name) const {
  for (const auto& [n, v] : env)
    if (n == name) return &v;
  return nullptr;
}

// The process's own entries whose name is overridden are dropped, and the overrides follow at the
// end. For example, own PATH=/a and HOME=/h with override PATH=/b give HOME=/h, PATH=/b. An entry
// without '=' is compared as a whole.
std::vector<std::string> Command::environment() const {
  std::vector<std::string> out;
  for (auto& entry : own_environment()) {
    std::string_view e(entry);
    if (!env_value(e.substr(0, e.find('=')))) out.push_back(std::move(entry));
  }
  for (const auto& [n, v] : env) out.push_back(n + "=" + v);
  return out;
}

// Without the self-check, moving into itself would close the descriptor it still holds.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::close() {
  // Resetting to -1 makes a second close, or the destructor, harmless after the number may have
  // been reused.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Where a program name (no "/") is found on the child's PATH, as execvp
// would find it; an errno value when it is not.
Result<std::string> resolve(const std::string& name, const std::vector<std::string>& envp) {
  // As with execvp, a name containing a slash is used as given and no search is done.
  if (name.find('/') != std::string::npos) return name;
  if (name.empty()) return std::unexpected(errno_text(ENOENT));
  std::string_view path = "/usr/bin:/bin";  // execvp's default when PATH is unset
  for (const auto& e : envp)
    if (e.starts_with("PATH=")) path = std::string_view(e).substr(5);
  int err = ENOENT;
  // An empty PATH entry means the current directory, so "PATH=:/bin" tries "./name" first. A
  // regular file without execute permission records EACCES but the search goes on. EACCES is
  // returned only when no later folder has an executable.
  for (const auto& folder : split(path, ':')) {
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    err = EACCES;
  }
  return std::unexpected(errno_text(err));
}

// Closes whatever ends it still holds. `spawn` takes the parent's end out with -1, so the child's
// end is closed in the parent on every return.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// Adds the file action for one standard stream, making the pipe when the
// stream is piped; the child keeps one end of it as `target`.
int add_stream(posix_spawn_file_actions_t* fa, Stdio mode, int target, Pipe& pipe, bool child_reads) {
  // Returns 0 or an errno code. The pipe is made O_CLOEXEC; the dup2 copy onto `target` loses that
  // flag while the originals close at exec, so the child keeps only 0, 1 or 2.
  switch (mode) {
    case Stdio::inherit:
      return 0;
    case Stdio::null:
      return posix_spawn_file_actions_addopen(fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    case Stdio::pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      pipe.read = fds[0];
      pipe.write = fds[1];
      return posix_spawn_file_actions_adddup2(fa, child_reads ? pipe.read : pipe.write, target);
    }
  }
  return 0;
}

// Pairs init with destroy so every early return in `spawn` releases the file actions and
// attributes.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
};

}  // namespace

Result<Child> spawn(const Command& command) {
  std::vector<std::string> env = command.environment();
  // The search uses the child's environment, so an overridden PATH decides which program runs.
  // argv[0] stays the name as given.
  auto program = resolve(command.program.native(), env);
  if (!program) return std::unexpected(program.error());

  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnSetup s;
  Pipe in, out, err;
  // A given `in_file` descriptor replaces the `in` mode and stays owned by the caller.
  int rc = command.in_file ? posix_spawn_file_actions_adddup2(&s.fa, *command.in_file, 0)
                           : add_stream(&s.fa, command.in, 0, in, true);
  if (!rc) rc = add_stream(&s.fa, command.out, 1, out, false);
  if (!rc) rc = add_stream(&s.fa, command.err, 2, err, false);
  if (!rc && command.dir) rc = posix_spawn_file_actions_addchdir_np(&s.fa, command.dir->c_str());
  if (rc) return std::unexpected(errno_text(rc));

  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever the spawning thread has set for itself.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // `own_session` wins over `own_group`. With setpgroup 0 the child's group id equals its pid,
  // which `exec` relies on for kill(-pid).
  if (command.own_session)
    flags |= POSIX_SPAWN_SETSID;
  else if (command.own_group)
    flags |= POSIX_SPAWN_SETPGROUP;
  sigset_t none, pipe_default;
  sigemptyset(&none);
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &pipe_default);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, flags);

  Child child;
  rc = ::posix_spawn(&child.pid, program->c_str(), &s.fa, &s.attr, argv.data(), envp.data());
  if (rc) return std::unexpected(errno_text(rc));
  // A stream that was not piped leaves -1 here, so its Fd stays empty.
  child.in = Fd(std::exchange(in.write, -1));
  child.out = Fd(std::exchange(out.read, -1));
  child.err = Fd(std::exchange(err.read, -1));
  return child;
}

// The wait is retried on EINTR. The result is true only for a normal exit with status 0; death by
// a signal gives false.
Result<bool> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Partial writes are continued. The Fd is taken by value and closed at the end, which gives the
// child end-of-file on its input.
Status write_pipe(Fd fd, std::string_view bytes) {
  // With SIGPIPE blocked a write to a closed pipe fails with EPIPE and leaves
  // the signal pending for this thread; it is taken back before the old mask
  // returns, unless it was pending already.
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  int err = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (err == EPIPE && !was_pending) {
    timespec zero{};
    // A zero timeout takes the pending SIGPIPE without blocking.
    while (sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  fd.close();
  if (err) return std::unexpected(errno_text(err));
  return {};
}

// Thread body for `exec`: the bytes are owned by the thread, and a write failure is dropped.
void feed_pipe(Fd fd, std::string bytes) { (void)write_pipe(std::move(fd), bytes); }

// Keeps at most `most` bytes and sets `cut` when more arrive. For example, most 10, held 8, more 5
// gives room 2, so 2 bytes are kept and cut is set.
void Kept::add(std::string_view more) {
  std::size_t room = most - bytes.size();
  if (more.size() > room) {
    cut = true;
    more = more.substr(0, room);
  }
  if (more.empty()) return;
  // Grown by doubling up to half the bound and then to the bound at once, so
  // that a full stream holds no more than it keeps (the library doubles a
  // smaller step of its own accord).
  if (std::size_t need = bytes.size() + more.size(); need > bytes.capacity()) {
    // With most 1 MiB, capacity 300 KiB and need 310 KiB, next is 600 KiB, which is past half the
    // bound, so 1 MiB is reserved at once.
    std::size_t next = std::max(need, 2 * bytes.capacity());
    bytes.reserve(next > most / 2 ? most : next);
  }
  bytes.append(more);
}

// Returns false only when `until` passes while a stream is still open. It returns true once both
// are closed, or when poll fails with anything but EINTR.
bool read_both(Fd& out, Fd& err, Kept& out_kept, Kept& err_kept,
               std::optional<std::chrono::steady_clock::time_point> until) {
  struct Stream {
    Fd* fd;
    Kept* sink;
  };
  char buf[65536];
  while (out || err) {
    Stream open[2];
    pollfd fds[2];
    nfds_t n = 0;
    for (Stream s : {Stream{&out, &out_kept}, Stream{&err, &err_kept}}) {
      if (!*s.fd) continue;
      open[n] = s;
      fds[n++] = {s.fd->get(), POLLIN, 0};
    }
    int timeout = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Rounded up, so poll doesn't wake just before the deadline and spin. The 60 000 ms cap
      // keeps a far deadline within poll's int.
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    }
    if (::poll(fds, n, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      // Any event, hang-up or error included, leads to a read. A result of 0 or a failure closes
      // that stream; after EINTR the stream is polled again.
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        open[i].fd->close();
      else
        open[i].sink->add(std::string_view(buf, static_cast<std::size_t>(got)));
    }
  }
  return true;
}

Output output_of(Kept out, Kept err, bool exited_ok) {
  Output o;
  // Success needs both a clean exit and no truncation. The note appended to stderr says the output
  // passed the byte bound and the rest was not read.
  o.ok = exited_ok && !out.cut && !err.cut;
  o.stdout = lossy_utf8(out.bytes);
  o.stdout_bytes = std::move(out.bytes);
  o.stderr = lossy_utf8(err.bytes);
  if (out.cut || err.cut)
    o.stderr += fmt("\n输出超过 {} 字节，其余部分未读取", out.cut ? out.most : err.most);
  return o;
}

std::string overran(const fs::path& program, std::chrono::seconds deadline) {
  // Message: the program did not finish within the given seconds and was terminated.
  return fmt("{} 在 {} 秒内没有结束，已终止", program.filename(), deadline.count());
}

namespace {

// Waits until the child has ended, and reaps it, or until `until` has
// passed: nothing then.
std::optional<Result<bool>> wait_until(pid_t pid, std::chrono::steady_clock::time_point until) {
  // Its pipes have reached their end, so it is ending or has closed them
  // itself: a few quick looks, then one every 50 ms.
  auto pause = std::chrono::milliseconds(1);
  // Pauses run 1, 2, 4 … 32, then 50 ms. An empty result means the deadline passed; an inner error
  // means waitpid failed.
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return Result<bool>(std::unexpected(errno_text(errno)));
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

// `command` is a copy, so the forced pipes and group don't reach the caller's value. The group
// lets the kill below reach the child's descendants.
Result<Output> exec(Command command, Bounds bounds, std::string_view input) {
  command.out = Stdio::pipe;
  if (command.err != Stdio::null) command.err = Stdio::pipe;
  if (!command.own_session) command.own_group = true;
  auto child = spawn(command);
  // `failed_to_start` matches this prefix; the two must change together.
  if (!child) return fail("执行命令失败: {}", child.error());
  const auto until = std::chrono::steady_clock::now() + bounds.deadline;
  std::thread feeder;
  if (child->in) feeder = std::thread(feed_pipe, std::move(child->in), std::string(input));
  Kept out(bounds.keep), err(bounds.keep);
  std::optional<Result<bool>> ended;
  // Waiting starts only if both outputs ended before the deadline. A waitpid error later counts as
  // a failed exit, not as an error.
  if (read_both(child->out, child->err, out, err, until)) ended = wait_until(child->pid, until);
  if (!ended) {
    // The leader is not reaped yet, so its id still names its group.
    (void)::kill(-child->pid, SIGKILL);
    (void)wait_child(child->pid);
    // A process outside the group may hold the child's input without
    // reading it; the feeder owns what it writes and ends with that pipe.
    if (feeder.joinable()) feeder.detach();
    return std::unexpected(overran(command.program, bounds.deadline));
  }
  if (feeder.joinable()) feeder.join();
  return output_of(std::move(out), std::move(err), ended->value_or(false));
}

bool failed_to_start(std::string_view failure) { return failure.starts_with("执行命令失败: "); }

namespace {

// PATH always comes from the shell. Other shell variables are added only where this process has
// none of its own. LANG defaults to en_US.UTF-8 when unset or empty, and stdin reads /dev/null.
Command prepared(Command c) {
  ShellEnv env = shell_env();
  c.set_env("PATH", env.path);
  for (auto& [name, value] : env.vars)
    if (!has_own_var(name)) c.set_env(name, value);
  auto lang = own_var("LANG");
  if (!lang || lang->empty()) c.set_env("LANG", "en_US.UTF-8");
  c.in = Stdio::null;
  return c;
}

}  // namespace

Command cmd(std::string_view program) { return prepared(Command(fs::path(program))); }
Command cmd(const fs::path& program) { return prepared(Command(program)); }

// The first regular file on the shell's PATH wins. Execute permission is not checked, unlike
// `resolve`.
std::optional<fs::path> find_executable(std::string_view name) {
  for (const auto& folder : split(shell_env().path, ':')) {
    fs::path candidate = fs::path(folder) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Quotes group text, spaces included, and are dropped themselves. `a "" b` gives a, empty, b, and
// `x"y z"` gives "xy z". There are no escapes, and an unclosed quote runs to the end. Runs of
// spaces make no empty arguments.
std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  char32_t open = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t c = next_code_point(text, i);
    if (open) {
      if (c == open)
        open = 0;
      else
        current.append(text.substr(start, i - start));
    } else if (c == '"' || c == '\'') {
      open = c;
      quoted = true;
    } else if (is_space(c)) {
      if (!current.empty() || quoted) out.push_back(std::move(current));
      current.clear();
      quoted = false;
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty() || quoted) out.push_back(std::move(current));
  return out;
}

}  // namespace util
