// A stand-in JDK home whose bin/keytool writes down its arguments and then
// runs the real keytool, so that tests see exactly what keytool was given.
// Point JAVA_HOME at home() and the keytool locator picks it first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

namespace fs = std::filesystem;

class RecordingKeytool {
 public:
  // A run that holds every argument of `refuse` fails (status 1, one line on
  // standard error) without reaching the real keytool; empty for none.
  explicit RecordingKeytool(const fs::path& folder, const std::vector<std::string>& refuse = {});
  fs::path home() const { return folder_; }
  // Every run's arguments, in the order of the runs.
  std::vector<std::vector<std::string>> runs() const;
  // The real keytool, found before any JAVA_HOME of a test is set.
  static fs::path real();

 private:
  fs::path folder_;
};

}  // namespace test
