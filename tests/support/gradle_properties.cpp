#include "support/gradle_properties.h"

#include <mutex>
#include <stdexcept>

#include "support/harness.h"
#include "util/process.h"
#include "util/text.h"

namespace test {

namespace {

// The folder of the compiled class, made on first use and kept for the run.
const fs::path& classes() {
  static TempDir* dir = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    dir = new TempDir();
    util::Command javac("javac");
    javac.arg_list({"-d", dir->path().string(), (source_dir() / "tests/support/GradleProperties.java").string()});
    auto out = util::exec(std::move(javac));
    if (!out || !out->ok) throw std::runtime_error("test: javac: " + (out ? out->stderr : out.error()));
  });
  return dir->path();
}

Result<std::string> run(const std::vector<std::string>& args) {
  util::Command java("java");
  // Paths reach the JDK as UTF-8, as they do on macOS.
  java.arg_list({"-cp", classes().string(), "GradleProperties"}).arg_list(args).set_env("LC_ALL", "C.UTF-8");
  java.in = util::Stdio::null;
  auto out = util::exec(std::move(java));
  if (!out) return std::unexpected(out.error());
  if (!out->ok) return std::unexpected(out->stderr);
  return out->stdout;
}

std::string unhex(std::string_view hex) {
  std::string out;
  if (hex == "-") return out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace

Result<std::map<std::string, std::string>> java_properties(const fs::path& file) {
  auto out = run({"dump", file.string()});
  if (!out) return std::unexpected(out.error());
  std::map<std::string, std::string> props;
  for (const std::string& line : util::split(*out, '\n')) {
    auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    props[unhex(std::string_view(line).substr(0, blank))] = unhex(std::string_view(line).substr(blank + 1));
  }
  return props;
}

Result<std::string> java_open_keystore(const fs::path& key_properties, const fs::path& app_dir) {
  auto out = run({"sign", key_properties.string(), app_dir.string()});
  if (!out) return std::unexpected(out.error());
  return std::string(util::trim(*out));
}

}  // namespace test
