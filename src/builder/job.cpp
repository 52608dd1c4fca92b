#include "builder/job.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <thread>
#include <vector>

#include "builder/log_record.h"
#include "builder/watch.h"
#include "util/exception.h"
#include "util/text.h"

namespace builder {

namespace {

// A standard decimal number: optional sign, digits with optional fraction
// and exponent, or inf, infinity and nan.
bool parses_as_number(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return false;
  }
  if (s.empty() || s.find('(') != std::string_view::npos) return false;
  double v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return end == s.data() + s.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
}

// The lines of one read of a pipe, handed to the shell together once the
// read's lines are found; the shell has their records written straight into
// its outgoing text. The lines are views into the pump's buffers, which stay
// as they are until the batch is sent.
class Batch {
 public:
  Batch(platform::AppHandle& app, std::string_view event) : app_(app), event_(event) {}

  void add(std::string_view line, std::string_view level) { lines_.push_back({line, level}); }

  void send() {
    if (lines_.empty()) return;
    (void)app_.emit_written_by(event_, lines_.size(), [this](std::size_t i, std::string& out) {
      append_log_record(out, lines_[i].line, lines_[i].level);
    });
    lines_.clear();
  }

 private:
  struct Line {
    std::string_view line, level;
  };
  platform::AppHandle& app_;
  std::string_view event_;
  std::vector<Line> lines_;
};

// Adds the parts of one piece (a line with its "\n", or the stream's tail).
// The bytes are taken as they come: trimming and the level read bytes that
// are not UTF-8 as their replacement, and the record replaces them.
void add_piece(Batch& batch, std::string_view piece, std::string_view default_level) {
  for (;;) {
    std::size_t cr = piece.find('\r');
    std::string_view part = util::trim_end_utf8(piece.substr(0, cr));
    if (!part.empty()) batch.add(part, line_level(part, default_level));
    if (cr == std::string_view::npos) break;
    piece.remove_prefix(cr + 1);
  }
}

}  // namespace

std::string_view line_level(std::string_view part, std::string_view default_level) {
  // Trimmed from the end first: a long line of output that does not end
  // with "%" is not walked to learn that it is no figure.
  std::string_view t = util::trim_end_utf8(part);
  if (!t.ends_with('%')) return default_level;
  t = util::trim_start(t);
  std::size_t from = t.find_first_not_of("# ");
  t = from == std::string_view::npos ? std::string_view() : t.substr(from);
  std::size_t to = t.find_last_not_of('%');
  t = to == std::string_view::npos ? std::string_view() : t.substr(0, to + 1);
  return parses_as_number(t) ? "progress" : default_level;
}

namespace {

// The length of `piece` without a UTF-8 sequence that its end cuts short,
// so that no character is split between two pieces of a line.
std::size_t whole_characters(std::string_view piece) {
  std::size_t n = piece.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(piece[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead lies further back
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? n - back : n;
  }
  return n;
}

}  // namespace

void pump(platform::AppHandle& app, std::string_view event, util::Fd pipe, std::string_view default_level) {
  char buf[8192];
  std::string pending;  // the start of a line whose "\n" has not come yet: under kLogPiece bytes
  Batch batch(app, event);
  // Adds to the start of the line, sending a piece whenever it holds
  // kLogPiece bytes (first the lines found so far, which may point into it).
  auto extend = [&](std::string_view more) {
    while (pending.size() + more.size() >= kLogPiece) {
      std::size_t take = kLogPiece - pending.size();
      pending.append(more.substr(0, take));
      more.remove_prefix(take);
      std::size_t end = whole_characters(pending);
      add_piece(batch, std::string_view(pending).substr(0, end), default_level);
      batch.send();
      pending.erase(0, end);
    }
    pending.append(more);
  };
  for (;;) {
    ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    bool completed = false;  // this read ends the line in `pending`
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      if (pending.empty() || completed) {
        add_piece(batch, chunk.substr(0, nl + 1), default_level);
      } else {
        extend(chunk.substr(0, nl + 1));
        add_piece(batch, pending, default_level);
        completed = true;
      }
      chunk.remove_prefix(nl + 1);
    }
    batch.send();
    if (completed) pending.clear();
    extend(chunk);
  }
  if (!pending.empty()) add_piece(batch, pending, default_level);
  batch.send();
}

void Job::log(std::string_view level, std::string_view line) const {
  emit_log_line(*app, log_event(), line, level);
}

void Job::log_exception() const noexcept {
  try {
    log("error", "✖ " + util::internal_error());
  } catch (...) {
  }
}

namespace {

// A pipe reader that pumps the pipe into log lines.
PipeReader pump_into(std::shared_ptr<platform::AppHandle> app, std::string event, std::string_view level) {
  return [app = std::move(app), event = std::move(event), level](util::Fd pipe) {
    pump(*app, event, std::move(pipe), level);
  };
}

std::string command_line(const util::Command& c) {
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(util::lossy_utf8(a));
  return util::fmt("$ {} {}", c.program.filename(), util::join(args, " "));
}

}  // namespace

Result<bool> Job::run(util::Command command, util::Stdio input, std::optional<std::string> feed) const {
  log("cmd", command_line(command));
  command.dir = dir;
  command.in = input;
  command.out = util::Stdio::pipe;
  command.err = util::Stdio::pipe;
  command.own_group = true;
  auto child = util::spawn(command);
  if (!child) return fail("启动命令失败: {}", child.error());
  if (child->in && feed) {
    try {
      std::thread(util::feed_pipe, std::move(child->in), std::move(*feed)).detach();
    } catch (const std::system_error&) {
    }
  }
  child->in.close();

  auto end =
      see_through(*state, *child, pump_into(app, log_event(), "info"), pump_into(app, log_event(), "stderr"));
  if (!end) return fail("等待进程失败: {}", end.error());
  // Output cut off after a cancel is no success, whatever the leader said.
  return end->ok && end->pipes_ended;
}

Status take_slot(BuildState& state) {
  if (state.busy.exchange(true)) return fail("已有打包或安装任务正在进行");
  state.cancelled.store(false);
  return {};
}

void cancel(BuildState& state) {
  state.cancelled.store(true, std::memory_order_release);
  std::shared_ptr<ChildWatch> watch;
  {
    std::lock_guard l(state.child_lock);
    // The signal goes to the group by the system call itself: the `kill`
    // program of some systems (procps-ng 4.0.2) reads "-{pgid}" as "-1" and
    // would signal every process of the user.
    if (state.child) (void)::kill(-*state.child, SIGTERM);
    watch = state.watch;
  }
  // The job's wait for the child now counts the grace before SIGKILL.
  if (watch) watch->wake();
}

}  // namespace builder
