/*
 * Runs the installation job on a thread of its own. `start` refuses an empty list, takes the
 * shared slot and hands a Job to a detached thread running `work`. `run_items` goes through
 * work_list(items) and reports each item as a "setup:item" state with a matching log line, then
 * configures flutter unless a cancel came. `work` then frees the slot and emits "setup:done". The
 * slot stays taken from take_slot until `work` clears busy, or until `start` clears it when no
 * thread could be made.
 */
#include "setup/worker.h"

#include <system_error>
#include <thread>

#include "builder/job.h"
#include "platform/dirs.h"
#include "setup/install.h"
#include "setup/items.h"
#include "setup/steps.h"
#include "util/fmt.h"
#include "util/shell_env.h"

namespace setup {

namespace {

// Works through the items; true when none failed and no cancel came.
bool run_items(const builder::Job& job, const std::vector<std::string>& items, const Host& host) {
  auto cancelled = [&] { return job.state->cancelled.load(std::memory_order_acquire); };
  bool failed = false;
  // After a cancel, each remaining item is still reported, as "skipped", so every item ends in
  // some state.
  for (const std::string& id : work_list(items)) {
    if (cancelled()) {
      emit_item(*job.app, id, "skipped", "已取消");
      continue;
    }
    std::string name = label(id);
    emit_item(*job.app, id, "running", "");
    job.log("step", util::fmt("▶ {}", name));
    auto outcome = install(job, id, host);
    if (!outcome) {
      failed = true;
      emit_item(*job.app, id, "failed", outcome.error());
      job.log("error", util::fmt("✖ {}：{}", name, outcome.error()));
    } else if (outcome->kind == InstallOutcome::Installed) {
      emit_item(*job.app, id, "success", "");
      job.log("ok", util::fmt("✔ {} 安装完成", name));
    } else if (outcome->kind == InstallOutcome::Done) {
      emit_item(*job.app, id, "success", outcome->text);
      job.log("ok", util::fmt("✔ {}：{}", name, outcome->text));
    } else {
      emit_item(*job.app, id, "manual", outcome->text);
      job.log("warn", util::fmt("👉 {}", outcome->text));
    }
    // Runs after every item, whether it failed or not.
    util::refresh_env();
  }
  // A failed configuration is only a warning and does not make the job fail.
  if (!cancelled())
    if (auto s = configure_flutter(job); !s) job.log("warn", util::fmt("⚠ {}", s.error()));
  // A cancel that comes after the last item still makes the result false.
  return !failed && !cancelled();
}

void work(const builder::Job& job, const std::vector<std::string>& items, const Host& host) {
  bool ok = false;
  try {
    ok = run_items(job, items, host);
  } catch (...) {
    // An unexpected end still frees the slot and closes the job below.
    job.log_exception();
  }
  // Busy is cleared before "setup:done" is sent, so a listener that reacts to the event can take
  // the slot again.
  job.state->busy.store(false);
  try {
    (void)job.app->emit("setup:done", ok ? "true" : "false");
  } catch (...) {  // an undeliverable event is ignored
  }
}

}  // namespace

Status start(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<builder::BuildState> state,
             std::vector<std::string> items, const Host& host) {
  if (items.empty()) return fail("没有需要安装的项目");
  if (auto s = builder::take_slot(*state); !s) return s;
  std::string home = platform::dirs::home().transform([](const auto& p) { return p.string(); }).value_or("");
  builder::Job job{std::move(app), std::move(home), state, "setup"};
  try {
    // `job` and `items` move into the thread and `host` is copied into it, so nothing there refers
    // to this call's frame.
    std::thread(work, std::move(job), std::move(items), host).detach();
  } catch (const std::system_error& e) {
    // When the thread cannot be made, the slot taken above is released here.
    state->busy.store(false);
    return fail("启动安装任务失败: {}", e.what());
  }
  return {};
}

}  // namespace setup
