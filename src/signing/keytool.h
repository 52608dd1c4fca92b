// Where the JDK's `keytool` is.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace signing {

// The first regular file among: $JAVA_HOME/bin/keytool, the installed JDKs'
// keytool from the last to the first, the one under `/usr/libexec/java_home`'s
// answer (run on every call), Android Studio's bundled JDKs, and `keytool` on
// the search path. Failure: "未找到 keytool，请安装 JDK 或 Android Studio".
Result<std::filesystem::path> keytool();

}  // namespace signing
