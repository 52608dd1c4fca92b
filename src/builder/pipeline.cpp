/*
 * Drives one build from start to end. `pipeline` finds flutter and reads the pubspec, derives the
 * build name, build number, artifact stem and a time-stamped output folder, and marks every target
 * pending. It then optionally cleans and fetches packages, and hands each target in request order
 * to `Build::target`. `Build` holds these per-build values, appends collected artifacts and clears
 * `no_failure` when a target fails or is skipped as Windows. A target's failure is only reported;
 * a child that cannot be started or waited for ends the whole pipeline.
 */
#include "builder/pipeline.h"

#include <time.h>

#include <chrono>

#include "builder/flutter_args.h"
#include "builder/outputs.h"
#include "project/read.h"
#include "settings/flutter_bin.h"
#include "util/files.h"
#include "util/process.h"
#include "util/text.h"

namespace builder {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Local time as "%Y%m%d_%H%M%S", fifteen characters; if strftime did not fit the buffer it returns
// 0 and the stamp is empty.
std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return std::string(buf, n);
}

// Whitespace-only input counts as blank: "  1.2.0 " gives "1.2.0", "   " gives the fallback.
std::string or_default(std::string_view given, const std::string& fallback) {
  std::string_view t = util::trim(given);
  return t.empty() ? fallback : std::string(t);
}

bool cancelled(const Job& job) { return job.state->cancelled.load(std::memory_order_acquire); }

// Runs flutter with the arguments; a start or wait failure is the message.
Result<bool> run_flutter(Job& job, const fs::path& flutter, std::vector<std::string> args) {
  return job.run(util::cmd(flutter).arg_list(args));
}

struct Build {
  Job& job;
  const BuildRequest& request;
  std::vector<Artifact>& artifacts;
  fs::path flutter;
  std::string build_name, build_number, stem;
  fs::path out_dir;
  bool no_failure = true;

  // One target; a message ends the whole pipeline.
  Status target(const std::string& t) {
    if (cancelled(job)) {
      job.task(t, "skipped", std::nullopt, "已取消");
      return {};
    }
    if (t == "windows") {
      const std::string why = "Windows 包只能在 Windows 电脑上打包";
      job.task(t, "skipped", std::nullopt, why);
      job.log("warn", util::fmt("⚠ 跳过 {}: {}", t, why));
      no_failure = false;
      return {};
    }
    auto start = Clock::now();
    // Backdated two seconds so that an output stamped slightly before this moment by a coarse file
    // clock still counts as this build's.
    auto since = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    job.task(t, "running", std::nullopt, "");
    job.log("step", util::fmt("▶ 开始打包 {}", label(t)));

    auto built = run_flutter(job, flutter, flutter_args(t, request, build_name, build_number));
    if (!built) return std::unexpected(built.error());
    // An unsuccessful exit caused by a cancel is not a failure; it falls through to the cancelled
    // check below and is marked skipped.
    if (!*built && !cancelled(job)) {
      job.task(t, "failed", start, "flutter build 失败，请查看日志");
      job.log("error", util::fmt("✖ {} 打包失败", label(t)));
      no_failure = false;
      return {};
    }

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    // Left holding an empty list when cancelled; the cancelled check below returns before it is
    // read.
    Result<std::vector<fs::path>> files;
    if (ec)
      files = fail("创建输出目录失败 {}: {}", out_dir, util::errno_text(ec.value()));
    else if (!cancelled(job))
      files = collect_outputs(job, t, request, job.dir, out_dir, stem, since);

    // Checked again because a cancel may arrive while flutter or the packing tools run; a
    // cancelled target is skipped even if files were collected.
    if (cancelled(job)) {
      job.task(t, "skipped", start, "已取消");
      return {};
    }
    if (!files) {
      job.task(t, "failed", start, files.error());
      job.log("error", util::fmt("✖ {}", files.error()));
      no_failure = false;
      return {};
    }
    for (const auto& f : *files) {
      // A file whose size cannot be read is still listed, with size 0.
      std::uint64_t size = fs::file_size(f, ec);
      if (ec) size = 0;
      std::string path = util::path_text(f);
      job.log("ok", util::fmt("📦 {}", path));
      artifacts.push_back({t, path, size});
    }
    job.task(t, "success", start, "");
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    job.log("ok", util::fmt("✔ {} 打包完成，用时 {}s", label(t), secs));
    return {};
  }
};

}  // namespace

Result<PipelineEnd> pipeline(Job& job, const BuildRequest& request, std::vector<Artifact>& artifacts) {
  auto flutter = settings::flutter_bin();
  if (!flutter) return std::unexpected(flutter.error());
  auto meta = project::pubspec_meta(job.dir);
  if (!meta) return std::unexpected(meta.error());

  std::string build_name = or_default(request.build_name, meta->version_name);
  std::string build_number = or_default(request.build_number, meta->build_number);
  std::string stem = util::fmt("{}_{}_{}", meta->name, build_name, build_number);
  std::string_view base = util::trim(request.output_dir);
  // With a blank output folder and stem "demo_1.0.0_3", the folder becomes
  // "{project}/dist/demo_1.0.0_3_{stamp}".
  fs::path out_dir = (base.empty() ? fs::path(job.dir) / "dist" : fs::path(std::string(base))) /
                     util::fmt("{}_{}", stem, local_stamp());
  Build b{job, request, artifacts, *flutter, build_name, build_number, stem, out_dir, true};

  for (const auto& t : request.targets) job.task(t, "pending", std::nullopt, "");
  job.log("info", util::fmt("Flutter: {}", *flutter));
  job.log("info", util::fmt("项目: {}  版本: {}+{}", job.dir, b.build_name, b.build_number));

  // Only a start or wait failure stops here; an unsuccessful clean is ignored.
  if (request.clean) {
    auto r = run_flutter(job, *flutter, {"clean"});
    if (!r) return std::unexpected(r.error());
  }
  if (request.pub_get && !cancelled(job)) {
    auto r = run_flutter(job, *flutter, {"pub", "get"});
    if (!r) return std::unexpected(r.error());
    // Unlike clean, a failed package fetch ends the pipeline, unless a cancel caused it.
    if (!*r && !cancelled(job)) return fail("flutter pub get 失败，请检查依赖");
  }
  // The first error ends the loop, leaving later targets in their pending state.
  for (const auto& t : request.targets)
    if (auto s = b.target(t); !s) return std::unexpected(s.error());
  return PipelineEnd{util::path_text(b.out_dir), b.no_failure};
}

}  // namespace builder
