// Target labels and the argument list of `flutter build` per target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "builder/request.h"

namespace builder {

// "apk" → "Android APK", "aab" → "Android AAB", "ipa" → "iOS IPA",
// "macos" → "macOS", "windows" → "Windows"; any other id is its own label.
std::string label(std::string_view target);

// The arguments for the flutter program, starting with "build".
std::vector<std::string> flutter_args(std::string_view target, const BuildRequest& r,
                                      std::string_view build_name, std::string_view build_number);

}  // namespace builder
