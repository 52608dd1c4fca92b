// Times the endpoint scan over a generated project of 5,000 Dart files and,
// in the same run, ripgrep with the scan's quoted-address pattern over the
// same folders, single-threaded and with its default threads.
//
//   bench_endpoint_scan [files] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "endpoints/endpoints.h"

// The spawned child gets this process's own environment through it, passed as the last argument of
// posix_spawnp.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Matches an http, https, ws or wss address inside single or double quotes, with no space or
// closing quote inside it; the two groups take the address from either kind of quote, and ripgrep
// gets the pattern unchanged after -e.
constexpr const char* QUOTED_URL = R"re('((?:https?|wss?)://[^'\s]+)'|"((?:https?|wss?)://[^"\s]+)")re";

// An ordinary widget file: about 150 lines, no address.
std::string plain_file(std::mt19937& rng, int n) {
  std::string s =
      "import 'package:flutter/material.dart';\nimport '../models/item_" + std::to_string(n) + ".dart';\n\n";
  s += "class Screen" + std::to_string(n) + " extends StatelessWidget {\n  const Screen" + std::to_string(n) +
       "({super.key, required this.items});\n  final List<Item> items;\n\n";
  // Twelve to seventeen sections per file, drawn from the shared generator, so file sizes vary but
  // repeat from run to run.
  int blocks = 12 + static_cast<int>(rng() % 6);
  for (int b = 0; b < blocks; ++b) {
    s += "  Widget _section" + std::to_string(b) + "(BuildContext context) {\n";
    s += "    final theme = Theme.of(context);\n";
    s += "    // Shows the items of section " + std::to_string(b) + " with their price and stock.\n";
    s += "    return Padding(\n      padding: const EdgeInsets.symmetric(horizontal: 16, vertical: 8),\n";
    s += "      child: Column(\n        crossAxisAlignment: CrossAxisAlignment.start,\n        children: [\n";
    s += "          Text('第 " + std::to_string(b) + " 组', style: theme.textTheme.titleMedium),\n";
    s += "          for (final item in items.where((i) => i.group == " + std::to_string(b) + "))\n";
    s += "            ListTile(title: Text(item.name), subtitle: Text('${item.price} 元')),\n";
    s += "        ],\n      ),\n    );\n  }\n\n";
  }
  s += "  @override\n  Widget build(BuildContext context) => ListView(children: [";
  for (int b = 0; b < blocks; ++b) s += "_section" + std::to_string(b) + "(context), ";
  s += "]);\n}\n";
  return s;
}

// A service file: the same bulk with one API address and one ignored link.
std::string service_file(std::mt19937& rng, int n) {
  // The address lines go ahead of a whole plain file, so a service file is a plain file's bulk
  // plus six lines; the pattern matches all three quoted addresses in it, including the
  // double-quoted one inside a Dart comment.
  std::string s = plain_file(rng, n);
  std::string head = "class Service" + std::to_string(n) + " {\n  static const baseUrl = 'https://api" +
                     std::to_string(n) +
                     ".shop.cn/v1';\n  // see \"https://flutter.dev/docs\"\n"
                     "  static const docs = 'https://pub.dev/packages/dio';\n}\n\n";
  return head + s;
}

void write(const fs::path& p, const std::string& text) {
  // Missing parent folders are made first, and the stream is binary so the text goes out byte for
  // byte.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

int generate(const fs::path& root, int files) {
  // A fixed seed makes every run generate the same project for the same file count.
  std::mt19937 rng(42);
  write(root / "pubspec.yaml", "name: bench\n");
  int with = 0;
  for (int i = 0; i < files; ++i) {
    // Files spread over 50 features of 5 parts each; file 1234, for example, lands in
    // lib/feature_34/part_4/screen_1234.dart.
    fs::path p = root / "lib" / ("feature_" + std::to_string(i % 50)) /
                 ("part_" + std::to_string(i / 50 % 5)) / ("screen_" + std::to_string(i) + ".dart");
    // With 5,000 files this picks 3, 20, 37 and so on up to 4,984: 294 service files.
    bool service = i % 17 == 3;  // about 300 of 5,000
    with += service;
    write(p, service ? service_file(rng, i) : plain_file(rng, i));
  }
  return with;
}

// Runs a program with its output thrown away; false when it cannot start.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptors 1 and 2 of the child open onto /dev/null, so its matches and messages go nowhere
  // while it still does the writing.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp looks args[0] up on PATH, so plain rg is enough; a nonzero rc means nothing
  // started and there is no child to wait for.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit status 0 (matches) and 1 both count as a run; anything higher, or death by a signal, does
  // not.
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: no match
}

template <class F>
double best_ms(int rounds, F&& f) {
  // Keeps the fastest round, not a median; with zero or fewer rounds the start value 1e300 comes
  // back.
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Both counts come through atoi, so text that is not a number reads as 0.
  int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  fs::path root = fs::temp_directory_path() / ("bench-endpoint-scan-" + std::to_string(::getpid()));
  // The folder name carries the process id so runs side by side do not share a tree; the
  // remove_all at the end takes it away again with its errors ignored.
  int with = generate(root, files);

  std::size_t entries = 0;
  auto scan = [&] {
    auto r = endpoints::scan(root);
    entries = r ? r->size() : 0;
  };
  // This untimed pass also sets entries, the count printed below; each timed round sets it again,
  // to 0 whenever the scan fails.
  scan();  // warm the page cache and compile the patterns
  double scan_ms = best_ms(rounds, scan);

  std::string lib = (root / "lib").string();
  std::vector<std::string> rg1 = {"rg", "-j1", "--no-messages", "-e", QUOTED_URL, lib};
  std::vector<std::string> rgn = {"rg", "--no-messages", "-e", QUOTED_URL, lib};
  // The first rg run doubles as the check that rg starts at all and as its warm-up; the results of
  // the timed calls are not looked at.
  bool have_rg = run(rg1);
  double rg1_ms = have_rg ? best_ms(rounds, [&] { run(rg1); }) : 0;
  double rgn_ms = have_rg ? best_ms(rounds, [&] { run(rgn); }) : 0;

  std::printf("project: %d Dart files, %d with addresses; scan found %zu entries\n", files, with, entries);
  std::printf("endpoints::scan   %8.1f ms (best of %d)\n", scan_ms, rounds);
  if (have_rg) {
    std::printf("rg -j1            %8.1f ms\n", rg1_ms);
    std::printf("rg (default)      %8.1f ms\n", rgn_ms);
    // A ratio above 1 means the scan took longer than ripgrep over the same folder.
    std::printf("scan / rg -j1     %8.2f\n", scan_ms / rg1_ms);
    std::printf("scan / rg         %8.2f\n", scan_ms / rgn_ms);
  } else {
    std::printf("rg not found: no comparison\n");
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
