// The job runner: one job at a time (build, tool installation, AI repair
// step), its working child processes each in a process group of its own with
// live log lines, and the cancel that stops them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "builder/state.h"
#include "platform/app_handle.h"
#include "util/json.h"
#include "util/process.h"

namespace builder {

// A running job, owned by the job's thread.
struct Job {
  std::shared_ptr<platform::AppHandle> app;
  std::string dir;  // working folder of every command the job runs
  std::shared_ptr<BuildState> state;
  std::string kind;  // "build", "setup" or "ai"

  // The name of the job's log event: "{kind}:log".
  std::string log_event() const { return kind + ":log"; }

  // Emits one log line; an undeliverable event is ignored.
  void log(std::string_view level, std::string_view line) const;

  // Inside a catch block: logs "✖ 内部错误: {the exception's text}" as an
  // error line; a line that cannot be made or delivered is given up.
  void log_exception() const noexcept;

  // Runs one working child: logs "$ {program} {args}", starts it in `dir` as
  // the leader of a new process group with both output streams pumped into
  // log lines, records its id for a cancel, feeds `input` when standard
  // input is a pipe, and returns once the child has ended and both pipes
  // have reached their end; after a cancel, within the graces of
  // builder/watch.h whatever the group does. The result tells whether the
  // child exited normally with status 0 (and no cancel cut its output off).
  // Failures: "启动命令失败: {}", "等待进程失败: {}".
  Result<bool> run(util::Command command, util::Stdio input = util::Stdio::null,
                   std::optional<std::string> feed = std::nullopt) const;

  // Runs one working child to completion with its output captured instead
  // of logged (nothing goes to the log): started in `dir` as the leader of a
  // new process group and recorded for a cancel like `run`, so a cancel ends
  // it (the output of a child whose pipes a cancel gave up on is empty, and
  // `ok` false). Of each stream at most `most` bytes are kept, as
  // util::output_of tells. Failures: "启动命令失败: {}" when it cannot start,
  // util::overran when it has not ended within `deadline` (its group is
  // then killed).
  Result<util::Output> capture(util::Command command, std::size_t most, std::chrono::seconds deadline) const;

  // Emits "build:task" with a TaskEvent; `durationMs` is the time since
  // `started` in whole milliseconds, 0 without it. Undeliverable: ignored.
  void task(std::string_view target, std::string_view status,
            std::optional<std::chrono::steady_clock::time_point> started, std::string_view message) const;
};

// The most bytes of one line that a log record carries: a longer line
// arrives in pieces of at most this many bytes, each sent once it is full (cut
// before a UTF-8 sequence that would be split), so that what the pump holds
// and what one record costs stay small whatever a tool prints.
inline constexpr std::size_t kLogPiece = 64 * 1024;

// Reads one output pipe of a child to its end, emitting `event` with one
// log record (builder/log_record.h) per non-blank line part ("\r" separates
// parts; a piece of a long line counts as a line): level "progress" for a
// progress figure ("45.6%"), `default_level` otherwise. The lines that one
// read completes reach the shell together, in order, once that read's lines
// are found; their records are written straight into the shell's outgoing
// text.
void pump(platform::AppHandle& app, std::string_view event, util::Fd pipe, std::string_view default_level);

// The level of one line part (trailing white space already removed; bytes
// that are not UTF-8 read as their replacement).
std::string_view line_level(std::string_view part, std::string_view default_level);

// Takes the job slot for a starter: fails with "已有打包或安装任务正在进行"
// (changing nothing) while another job runs, else marks the state busy and
// clears the cancelled flag. The job clears `busy` on every way out.
Status take_slot(BuildState& state);

// Sets the cancelled flag and sends SIGTERM to the recorded child's process
// group, under the child lock; the job's wait for that child sends SIGKILL
// when the group outlives the grace.
void cancel(BuildState& state);

// Ends the running job because the process ends: cancels it, waits up to
// `wait` for it to end by itself (a build restores its switched API
// addresses on the way), then does what the job did not get to: runs its
// undo and sends SIGKILL to the group of its working child. True when the
// job had ended (or none ran).
bool end_for_exit(BuildState& state, std::chrono::milliseconds wait);

}  // namespace builder
