// The installation job: the requested items worked through in the install
// order on a thread of its own, with "setup:item" events and one closing
// "setup:done".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builder/state.h"
#include "platform/app_handle.h"
#include "setup/host.h"
#include "util/result.h"

namespace setup {

// Takes the job slot and starts the job, installing for `host`; answers at
// once. Failures: "没有需要安装的项目", "已有打包或安装任务正在进行".
Status start(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<builder::BuildState> state,
             std::vector<std::string> items, const Host& host = this_host());

}  // namespace setup
