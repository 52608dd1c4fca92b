#include "remote/terminal.h"

#include <algorithm>
#include <thread>

#include "util/environ.h"
#include "util/process.h"
#include "util/text.h"

namespace remote {

namespace fs = std::filesystem;

namespace {

#ifdef __APPLE__
constexpr bool kMacOS = true;
#else
constexpr bool kMacOS = false;
#endif

// How the emulators that are looked for by name take a program to run.
const Terminal kKnown[] = {
    {"xdg-terminal-exec", {}},
    {"x-terminal-emulator", {"-e"}},  // Debian's alternative: -e is required of every one
    {"gnome-terminal", {"--"}},
    {"konsole", {"-e"}},
    {"xfce4-terminal", {"-x"}},
    {"mate-terminal", {"-x"}},
    {"terminator", {"-x"}},
    {"kitty", {}},
    {"alacritty", {"-e"}},
    {"foot", {}},
    {"wezterm", {"start", "--"}},
    {"xterm", {"-e"}},
};

// The terminal that comes with each desktop, by its name in XDG_CURRENT_DESKTOP.
constexpr std::pair<std::string_view, std::string_view> kDesktops[] = {
    {"GNOME", "gnome-terminal"}, {"Unity", "gnome-terminal"},  {"Cinnamon", "gnome-terminal"},
    {"X-Cinnamon", "gnome-terminal"}, {"Budgie", "gnome-terminal"}, {"KDE", "konsole"},
    {"XFCE", "xfce4-terminal"},  {"MATE", "mate-terminal"},
};

Terminal known(std::string_view name) {
  for (const Terminal& t : kKnown)
    if (t.program == name) return t;
  return {std::string(name), {"-e"}};  // what most emulators take
}

// A program started on its own: no shell, the program's own environment
// (the display's variables included), reaped by a thread of its own.
Result<void> start(const std::string& program, const std::vector<std::string>& args) {
  util::Command c{fs::path(program)};
  c.arg_list(args);
  c.in = util::Stdio::null;
  auto child = util::spawn(c);
  if (!child) return std::unexpected(child.error());
  std::thread([pid = child->pid] { (void)util::wait_child(pid); }).detach();
  return {};
}


}  // namespace

std::vector<Terminal> terminals() {
  std::vector<Terminal> out;
  auto add = [&](const Terminal& t) {
    bool listed = std::ranges::any_of(out, [&](const Terminal& o) { return o.program == t.program; });
    if (!t.program.empty() && !listed) out.push_back(t);
  };
  if (auto chosen = util::own_var("TERMINAL"); chosen && !chosen->empty()) {
    Terminal t = known(fs::path(*chosen).filename().string());
    t.program = *chosen;
    add(t);
  }
  add(known("xdg-terminal-exec"));
  for (const std::string& desktop : util::split(util::own_var("XDG_CURRENT_DESKTOP").value_or(""), ':'))
    for (const auto& [name, terminal] : kDesktops)
      if (desktop == name) add(known(terminal));
  for (const Terminal& t : kKnown) add(t);
  return out;
}

Status open_script(const fs::path& script) {
  if (kMacOS) {
    if (auto s = start("open", {script.string()}); !s) return fail("无法打开终端: {}", s.error());
    return {};
  }
  for (Terminal t : terminals()) {
    t.args.push_back(script.string());
    if (start(t.program, t.args)) return {};
  }
  return fail("无法打开终端: 没有找到可以打开的终端程序。请自己打开一个终端，运行 sh {}",
              util::sh_quote(util::path_text(script)));
}

}  // namespace remote
