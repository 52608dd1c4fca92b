// The real Android asset packager: Debian's aapt, compiling against the
// framework resources of android-framework-res as an app's build does, and
// its own dumps of what the package then holds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace test {

struct Packaged {
  std::map<std::string, std::string> strings;  // resource name -> value
  std::vector<std::string> labels;  // every android:label of the manifest in order; "@…" for a reference
};

// Packages the manifest with one values file (res/values/strings.xml); the
// packager's own message when it refuses them.
Result<Packaged> package_android(const std::string& manifest, const std::string& strings_xml);

}  // namespace test
