// Setting a Flutter project up for signed Android release builds: the
// keystore's values in the properties file that the app module's Gradle file
// loads (android/key.properties unless it names another), the Gradle file
// patched to use them, and android/.gitignore keeping the key material out of
// version control. The keystore is opened first, so a wrong password or
// alias changes nothing; nor does a properties file outside the project's
// android folder, which is never written, nor a file that a link leads out
// of the project ("写入失败 {path}: 链接指向项目文件夹之外"), nor a build file
// whose text cannot be searched ("无法搜索文件内容 {path}: …").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace signing {

namespace fs = std::filesystem;

// The result lines for the page, or the first failure.
Result<std::vector<std::string>> apply(const fs::path& root, const std::string& store_file,
                                       const std::string& alias, const std::string& store_password,
                                       const std::string& key_password);

// The whole key.properties text, each value written so that Gradle
// (java.util.Properties) reads back exactly that value. `alias` is the one
// the keystore was read with; an empty key password stands for the store
// password. Fails when a value is not UTF-8 text.
Result<std::string> key_properties(const fs::path& root, const std::string& store_file,
                                   const std::string& alias, const std::string& store_password,
                                   const std::string& key_password);

// Adds the key file patterns that android/.gitignore lacks; appends a line
// when it changed the file, and a warning with the reason when it could not
// write it. Never fails.
void ensure_gitignore(const fs::path& root, std::vector<std::string>& lines);

}  // namespace signing
