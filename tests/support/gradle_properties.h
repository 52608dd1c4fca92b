// The real JDK's reading of a properties file, through a small Java program
// compiled once per test binary with javac.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "util/result.h"

namespace test {

// Every key and value that java.util.Properties loads from the file, or the
// program's error output.
Result<std::map<std::string, std::string>> java_properties(const std::filesystem::path& file);

// Loads key.properties as Gradle does and opens the keystore it names with
// its passwords and alias: "opened {alias}", or the program's error output.
Result<std::string> java_open_keystore(const std::filesystem::path& key_properties,
                                       const std::filesystem::path& app_dir);

}  // namespace test
