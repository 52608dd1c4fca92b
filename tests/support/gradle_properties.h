// The real JDK's reading of properties files, through a small Java program
// compiled once per test binary with javac. Each call is one run of the JDK,
// for any number of files.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace test {

// For each file: every key and value that java.util.Properties loads from
// it, or the JDK's error.
std::vector<Result<std::map<std::string, std::string>>> java_properties(
    const std::vector<std::filesystem::path>& files);

// For each (key.properties, android/app folder): the file loaded as Gradle
// loads it and the keystore it names opened with its passwords and alias;
// "opened {alias}", or the JDK's error.
std::vector<Result<std::string>> java_open_keystores(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& files);

}  // namespace test
