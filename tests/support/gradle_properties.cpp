/*
 * Gets the JDK's own reading of properties files and keystores by running a small Java program.
 * The program is compiled once per process into a temporary folder that is kept for the run. Each
 * public call starts java once, with a mode word and all the file arguments. The output is split
 * into one answer per "== " header line, and an answer that is a single "error: " line becomes an
 * error. Otherwise, dump answers are decoded as hex key and value pairs, and sign answers are
 * joined back into text.
 */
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
  // The folder is allocated and never deleted, so it stays for every later call in the process.
  static TempDir* dir = nullptr;
  static std::once_flag once;
  // call_once compiles only once, even with concurrent callers. If the lambda throws, a later call
  // tries again.
  std::call_once(once, [] {
    dir = new TempDir();
    util::Command javac("javac");
    javac.arg_list({"-d", dir->path().string(), (source_dir() / "tests/support/GradleProperties.java").string()});
    javac.in = util::Stdio::null;
    auto out = util::exec(std::move(javac), test::kToolDeadline);
    // A failed start reports its error, and a nonzero exit reports javac's stderr.
    if (!out || !out->ok) throw std::runtime_error("test: javac: " + (out ? out->stderr : out.error()));
  });
  return dir->path();
}

// One run of the program; the answer of each file, the lines after its "== n".
std::vector<std::vector<std::string>> run(const std::vector<std::string>& args, std::size_t files) {
  util::Command java("java");
  // Paths reach the JDK as UTF-8, as they do on macOS.
  java.arg_list({"-cp", classes().string(), "GradleProperties"}).arg_list(args).set_env("LC_ALL", "C.UTF-8");
  java.in = util::Stdio::null;
  auto out = util::exec(std::move(java), test::kToolDeadline);
  if (!out || !out->ok) throw std::runtime_error("test: java: " + (out ? out->stderr : out.error()));
  std::vector<std::vector<std::string>> answers;
  for (const std::string& line : util::split(out->stdout, '\n')) {
    // Each "== " line opens a new answer. Lines before the first header and empty lines are
    // dropped.
    if (line.starts_with("== ")) answers.emplace_back();
    else if (!answers.empty() && !line.empty()) answers.back().push_back(line);
  }
  // A count that differs from the number of files means the answers cannot be paired with the
  // inputs, so the run throws.
  if (answers.size() != files) throw std::runtime_error("test: java answered " + out->stdout);
  return answers;
}

std::string unhex(std::string_view hex) {
  std::string out;
  // "-" stands for an empty string. Otherwise each two hex digits make one byte, so "4142" gives
  // "AB", and an odd trailing digit is ignored.
  if (hex == "-") return out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::optional<std::string> error_of(const std::vector<std::string>& answer) {
  // 7 is the length of "error: ".
  if (answer.size() == 1 && answer[0].starts_with("error: ")) return answer[0].substr(7);
  return std::nullopt;
}

}  // namespace

std::vector<Result<std::map<std::string, std::string>>> java_properties(const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"dump"};
  for (const auto& f : files) args.push_back(f.string());
  std::vector<Result<std::map<std::string, std::string>>> out;
  for (const auto& answer : run(args, files.size())) {
    if (auto error = error_of(answer)) {
      out.push_back(std::unexpected(*error));
      continue;
    }
    std::map<std::string, std::string> props;
    for (const std::string& line : answer) {
      // Each line is a hex key, a space, then a hex value.
      auto blank = line.find(' ');
      props[unhex(std::string_view(line).substr(0, blank))] = unhex(std::string_view(line).substr(blank + 1));
    }
    out.push_back(std::move(props));
  }
  return out;
}

std::vector<Result<std::string>> java_open_keystores(const std::vector<std::pair<fs::path, fs::path>>& files) {
  std::vector<std::string> args = {"sign"};
  // Each pair adds two arguments, the properties file and then the app folder, in order.
  for (const auto& [props, app] : files) args.insert(args.end(), {props.string(), app.string()});
  std::vector<Result<std::string>> out;
  for (const auto& answer : run(args, files.size())) {
    if (auto error = error_of(answer)) out.push_back(std::unexpected(*error));
    else out.push_back(util::join(answer, "\n"));
  }
  return out;
}

}  // namespace test
