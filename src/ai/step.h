// A repair step: a vetted command line run by /bin/sh as the job of kind
// "ai", with "ai:log" lines and the closing "ai:done" (a bare boolean).
#pragma once

#include <memory>
#include <string>

#include "builder/state.h"
#include "platform/app_handle.h"
#include "util/result.h"

namespace ai {

// Vets the command, takes the job slot ("已有打包或安装任务正在进行" while
// another job runs) and starts the job thread; returns once it has started.
// The command runs in `cwd` when that is an existing folder, else in the
// home folder. PUB_HOSTED_URL is the program's own value, else the package
// mirror. After the command the login-shell environment is refreshed, the
// slot released, then "ai:done" emitted: true only for exit status 0.
Status run_step(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<builder::BuildState> state,
                const std::string& command, const std::string& cwd);

}  // namespace ai
