#include "ai/step.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "ai/vet.h"
#include "builder/job.h"
#include "platform/dirs.h"
#include "settings/flutter_bin.h"
#include "settings/settings.h"
#include "setup/mirrors.h"
#include "util/environ.h"
#include "util/process.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace ai {

namespace {

std::string working_folder(const std::string& cwd) {
  std::error_code ec;
  if (!cwd.empty() && std::filesystem::is_directory(cwd, ec)) return cwd;
  auto home = platform::dirs::home();
  return home ? home->string() : std::string();
}

// The program's own PUB_HOSTED_URL when it has one as valid text, else the mirror.
std::string pub_hosted_url() {
  return util::own_var("PUB_HOSTED_URL").value_or(std::string(setup::PUB_HOSTED_URL));
}

// A step finds the Flutter SDK that the builds use: the folder of the
// settings' Flutter program goes first on the child's search path. Nothing
// changes when the settings name none or one that cannot be found, or when
// the folder's name holds the search path's separator.
void put_chosen_flutter_first(util::Command& sh) {
  if (util::trim(settings::load().flutterPath).empty()) return;
  auto bin = settings::flutter_bin();
  if (!bin) return;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*bin, ec);
  if (ec) return;
  std::string folder = absolute.parent_path().string();
  if (folder.find(':') != std::string::npos) return;
  const std::string* path = sh.env_value("PATH");
  sh.set_env("PATH", path && !path->empty() ? folder + ":" + *path : folder);
}

bool run_command(const builder::Job& job, const std::string& command) {
  util::Command sh = util::cmd("/bin/sh");
  sh.arg("-c").arg(command).set_env("PUB_HOSTED_URL", pub_hosted_url());
  put_chosen_flutter_first(sh);
  auto ran = job.run(std::move(sh), util::Stdio::null);
  if (!ran) job.log("error", ran.error());
  if (ran && *ran)
    job.log("ok", "✔ 执行成功");
  else
    job.log("error", "✖ 执行失败");
  util::refresh_env();
  return ran && *ran;
}

void run_job(const builder::Job& job, const std::string& command) {
  bool ok = false;
  try {
    ok = run_command(job, command);
  } catch (...) {
    // An unexpected end still frees the slot and closes the job below.
    job.log_exception();
  }
  job.state->busy.store(false);
  try {
    (void)job.app->emit("ai:done", ok ? "true" : "false");
  } catch (...) {  // an undeliverable event is ignored
  }
}

}  // namespace

Status run_step(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<builder::BuildState> state,
                const std::string& command, const std::string& cwd) {
  if (auto s = check_command(command); !s) return s;
  if (auto s = builder::take_slot(*state); !s) return s;
  builder::Job job{std::move(app), working_folder(cwd), state, "ai"};
  try {
    std::thread(run_job, std::move(job), command).detach();
  } catch (const std::system_error& e) {
    state->busy.store(false);
    return fail("无法启动修复任务: {}", e.what());
  }
  return {};
}

}  // namespace ai
