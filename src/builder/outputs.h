// Output collection: after a successful `flutter build`, the target's files
// are copied or packed into the output folder under the artifact stem. The
// macOS application and an unsigned iOS archive are packed with ditto and
// hdiutil, run as working children of the job.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "builder/job.h"
#include "builder/request.h"

namespace builder {

namespace fs = std::filesystem;

// The delivered files in delivery order. Never empty: nothing delivered is
// "{label} 构建成功，但没有找到产物文件". The first failed copy or pack ends the
// collection with its message.
Result<std::vector<fs::path>> collect_outputs(Job& job, std::string_view target, const BuildRequest& request,
                                              const fs::path& project, const fs::path& out_dir,
                                              std::string_view stem, fs::file_time_type since);

// `ditto -c -k --sequesterRsrc --keepParent SOURCE DEST`; an unsuccessful
// exit is "压缩失败".
Status ditto_zip(Job& job, const fs::path& source, const fs::path& dest);

// Packs the application into a disk image with a link to /Applications,
// through a staging folder in the temporary folder that is removed after
// hdiutil ran.
Status make_dmg(Job& job, const fs::path& app, const fs::path& image);

// The staging folder of this process's disk images.
fs::path dmg_staging_dir();

}  // namespace builder
