// A build as one job: `start` checks the request, takes the job slot and
// starts the build thread, which switches the API addresses, runs the
// pipeline, restores the addresses, frees the slot and sends "build:done".
#pragma once

#include <memory>
#include <vector>

#include "builder/job.h"
#include "builder/request.h"
#include "builder/state.h"
#include "platform/app_handle.h"

namespace builder {

// Returns once the build thread runs. Failures: "请至少选择一个打包平台",
// a name that cannot stand in a file name (`check_names`), "已有打包或安装任务正在进行".
Status start(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<BuildState> state,
             BuildRequest request);

// Applies the changes to the job's project, logging each summary line;
// `switched` receives what was written (also when a later file failed), each
// change with the line it changed. With `restore_after`, that is left as the
// job's undo, so that an exit before the build's end puts it back. An empty
// list does nothing.
Status switch_endpoints(Job& job, const std::vector<endpoints::Change>& changes, bool restore_after,
                        std::vector<endpoints::Change>& switched);

}  // namespace builder
