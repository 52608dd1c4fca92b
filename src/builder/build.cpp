#include "builder/build.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "builder/events.h"
#include "builder/names.h"
#include "builder/pipeline.h"
#include "util/exception.h"
#include "util/text.h"

namespace builder {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Frees the job slot when the build thread's work ends, however it ends.
struct SlotRelease {
  BuildState& state;
  ~SlotRelease() { state.busy.store(false); }
};

bool restores(const BuildRequest& r) { return r.restore_endpoints && !r.endpoint_changes.empty(); }

// The switch and the pipeline; an exception thrown inside them ends them
// with its text as the message, so that the restore still runs. `switched`
// receives what the switch wrote.
Result<PipelineEnd> switch_and_build(Job& job, const BuildRequest& r, std::vector<Artifact>& artifacts,
                                     std::vector<endpoints::Change>& switched) {
  try {
    if (auto s = switch_endpoints(job, r.endpoint_changes, restores(r), switched); !s)
      return std::unexpected(s.error());
    return pipeline(job, r, artifacts);
  } catch (...) {
    return std::unexpected(util::internal_error());
  }
}

// Puts the switched addresses back, unless an exit already did; nothing when
// the build does not restore them or the switch wrote nothing. The files
// that stay switched, each with the addresses to put back by hand.
std::optional<std::vector<endpoints::Unrestored>> restore(Job& job,
                                                          const std::vector<endpoints::Change>& switched) {
  std::lock_guard l(job.state->undo_lock);
  if (!job.state->undo) return std::nullopt;
  job.state->undo = nullptr;
  return endpoints::restore(job.dir, switched);
}

// Steps 1 to 8 of a build: everything before the slot is freed.
DoneEvent run(Job& job, const BuildRequest& r, Clock::time_point started, std::vector<Artifact>& artifacts,
              std::vector<endpoints::Change>& switched) {
  Result<PipelineEnd> result = switch_and_build(job, r, artifacts, switched);
  if (auto left = restore(job, switched)) {
    if (left->empty()) job.log("info", "已把接口地址恢复为打包前的值");
    for (const auto& file : *left)
      job.log("error", util::fmt("✖ 恢复接口地址失败：{}；请手动改回：{}", file.message,
                                 util::join(file.by_hand, "；")));
  }
  DoneEvent done;
  done.cancelled = job.state->cancelled.load(std::memory_order_acquire);
  if (!result) job.log("error", util::fmt("✖ {}", result.error()));
  done.success = result && !done.cancelled && !artifacts.empty() && result->no_failure;
  if (result) done.output_dir = result->output_dir;
  done.duration_ms = ms_since(started);
  return done;
}

void build_thread(Job job, BuildRequest r) {
  auto started = Clock::now();
  std::vector<Artifact> artifacts;
  std::vector<endpoints::Change> switched;
  DoneEvent done;
  {
    SlotRelease release{*job.state};
    try {
      done = run(job, r, started, artifacts, switched);
    } catch (...) {  // the restore or a log line threw: the build still ends
      done = {false, job.state->cancelled.load(std::memory_order_acquire), "", {}, ms_since(started)};
      job.log_exception();
      try {
        (void)restore(job, switched);  // when the throw came before it
      } catch (...) {
      }
    }
  }
  done.artifacts = std::move(artifacts);
  try {
    (void)job.app->emit("build:done", util::json::dump(done.record()));
  } catch (...) {  // an undeliverable event is ignored
  }
}

}  // namespace

Status switch_endpoints(Job& job, const std::vector<endpoints::Change>& changes, bool restore_after,
                        std::vector<endpoints::Change>& switched) {
  if (changes.empty()) return {};
  job.log("step", "▶ 切换接口地址");
  Result<std::vector<std::string>> lines;
  {
    // Under the undo lock: an exit never finds the files half switched.
    std::lock_guard l(job.state->undo_lock);
    lines = endpoints::apply(job.dir, changes, &switched);
    if (restore_after && !switched.empty())
      job.state->undo = [dir = job.dir, switched] { (void)endpoints::restore(dir, switched); };
  }
  if (!lines) return std::unexpected(lines.error());
  for (const auto& line : *lines) job.log("info", line);
  return {};
}

Status start(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<BuildState> state,
             BuildRequest request) {
  if (request.targets.empty()) return fail("请至少选择一个打包平台");
  if (auto s = check_names(request); !s) return s;
  if (auto s = take_slot(*state); !s) return s;
  Job job{std::move(app), request.project_path, state, "build"};
  try {
    std::thread(build_thread, std::move(job), std::move(request)).detach();
  } catch (const std::system_error& e) {
    state->busy.store(false);
    return fail("创建打包线程失败: {}", e.what());
  }
  return {};
}

}  // namespace builder
