#include "setup/profile.h"

#include <algorithm>

#include "platform/dirs.h"
#include "setup/mirrors.h"
#include "util/environ.h"
#include "util/files.h"
#include "util/fmt.h"
#include "util/text.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

// The old block's variables and folders, and the given ones merged in, as
// views of the profile's text and of the given values: an entry per line or
// per folder, but no copy of their text.
struct Block {
  std::vector<std::pair<std::string_view, std::string_view>> vars;
  std::vector<std::string_view> folders;
};

Block read_block(std::string_view body) {
  Block b;
  util::for_each_piece(body, '\n', [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim(line);
    constexpr std::string_view kExport = "export ";
    if (!line.starts_with(kExport)) return;
    line.remove_prefix(kExport.size());
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view name = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    std::size_t from = value.find_first_not_of('"');
    value = from == std::string_view::npos ? std::string_view()
                                           : value.substr(from, value.find_last_not_of('"') - from + 1);
    if (name == "PATH") {
      util::for_each_piece(value, ':', [&](std::string_view piece) {
        if (piece != "$PATH") b.folders.push_back(piece);
      });
    } else {
      b.vars.emplace_back(name, value);
    }
  });
  return b;
}

}  // namespace

fs::path profile_path() {
  fs::path home = platform::dirs::home().value_or(fs::path());
  if (!util::own_var("SHELL").value_or("").ends_with("bash")) return home / ".zshrc";
  // A bash login shell reads only the first of these that exists: a new
  // ~/.bash_profile would hide the user's ~/.profile (on Debian and Ubuntu
  // the only one, which also reads ~/.bashrc).
  for (const char* name : {".bash_profile", ".bash_login", ".profile"}) {
    std::error_code ec;
    if (fs::exists(home / name, ec)) return home / name;
  }
  return home / ".bash_profile";
}

std::string merge_profile(std::string_view text, const EnvVars& vars,
                          const std::vector<std::string>& folders) {
  std::string_view head = text, tail;
  Block block;
  std::size_t start = text.find(PROFILE_START);
  std::size_t end = text.find(PROFILE_END);
  if (start != std::string_view::npos && end != std::string_view::npos && start < end) {
    head = text.substr(0, start);
    block = read_block(text.substr(start + PROFILE_START.size(), end - start - PROFILE_START.size()));
    tail = text.substr(end + PROFILE_END.size());
  }

  for (const auto& [name, value] : vars) {
    std::erase_if(block.vars, [&](const auto& v) { return v.first == name; });
    block.vars.emplace_back(name, value);
  }
  for (const auto& folder : folders)
    if (std::ranges::find(block.folders, folder) == block.folders.end())
      block.folders.insert(block.folders.begin(), folder);

  std::string body;
  for (const auto& [name, value] : block.vars) body += util::fmt("export {}=\"{}\"\n", name, value);
  if (!block.folders.empty()) {
    body += "export PATH=\"";
    for (std::string_view folder : block.folders) body.append(folder) += ':';
    body += "$PATH\"\n";
  }

  std::string out = std::string(util::trim_end(head)) + "\n" + std::string(PROFILE_START) + "\n" + body +
                    std::string(PROFILE_END) + "\n" + std::string(util::trim_start(tail));
  out.erase(0, out.size() - util::trim_start(out).size());
  return out;
}

Status persist_env(const EnvVars& vars, const std::vector<fs::path>& folders) {
  for (const auto& [name, value] : vars)
    if (value.find("$(") == std::string::npos) util::set_own_var(name, value);

  std::vector<std::string> texts;
  for (const auto& f : folders) texts.push_back(util::path_text(f));
  if (!texts.empty()) {
    std::vector<std::string> path = texts;
    path.push_back(util::own_var("PATH").value_or(""));
    util::set_own_var("PATH", util::join(path, ":"));
  }

  fs::path profile = profile_path();
  // A profile that is there but cannot be read (a pipe, a huge file, one
  // the user may not read) is not replaced by the block alone.
  std::string text;
  std::error_code ec;
  if (fs::exists(profile, ec)) {
    auto read = util::read_file(profile, kMaxProfileSize);
    if (!read) return fail("读取失败 {}: {}", profile, read.error());
    text = std::move(*read);
  }
  return util::write(profile, merge_profile(text, vars, texts));
}

void mirror_env(util::Command& command) {
  command.set_env("PUB_HOSTED_URL", std::string(PUB_HOSTED_URL));
  command.set_env("FLUTTER_STORAGE_BASE_URL", std::string(FLUTTER_STORAGE_BASE_URL));
}

}  // namespace setup
