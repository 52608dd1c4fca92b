/*
 * Tests for endpoints::scan, which walks a Flutter project folder and returns the network
 * addresses it finds in Dart, JSON, YAML and environment files. Each address is an Endpoint with
 * its file, line, name, kind, value, snippet and likely flag. Each test builds a throwaway project
 * through Project, writes files into it, runs the scan and compares the result, often reduced to
 * "file:line" strings by places. The cases cover which roots count as projects, which files are
 * read or passed over, size limits, links, deep trees, unreadable input, naming, line forms, the
 * 400-entry cutoff, result order and concurrent scans.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "endpoints/endpoints.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using endpoints::Endpoint;

// A Flutter project in a temporary folder.
struct Project {
  test::TempDir dir;
  // The pubspec.yaml written here is what makes scan accept the folder; NeedsARegularPubspec shows
  // that without a regular pubspec the scan fails.
  Project() { file("pubspec.yaml", "name: shop\n"); }
  void file(const fs::path& rel, std::string_view text) const { test::write_text(dir / rel, text); }
  // A failed scan is recorded as a non-fatal failure carrying its error text and yields an empty
  // list, so the test's own checks then run and fail on that empty result.
  std::vector<Endpoint> scan() const {
    auto r = endpoints::scan(dir.path());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<Endpoint>{};
  }
  // Every entry under the folder with its mode, size and modification time.
  std::map<std::string, std::string> snapshot() const {
    // Keys are full paths; values join mode, size and modification time down to nanoseconds. Any
    // change to contents, permission bits or time therefore makes two snapshots differ, while
    // reads that only touch the access time do not.
    std::map<std::string, std::string> out;
    // With the error_code overloads, the walk ends at the first error, such as a folder opened
    // with mode 0, instead of throwing out of the test.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // lstat describes a link itself rather than its target; if the call fails, the zeroed struct
      // is recorded.
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      out[it->path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  }
};

// Keeps the scan's order, so comparing the result against a list also checks the order of the
// results.
std::vector<std::string> places(const std::vector<Endpoint>& found) {
  std::vector<std::string> out;
  for (const Endpoint& e : found) out.push_back(e.file + ":" + std::to_string(e.line));
  return out;
}

// Four roots fail with the same message: a folder with no pubspec, a regular file, a folder whose
// pubspec.yaml is a directory, and a path that does not exist.
TEST(Scan, NeedsARegularPubspec) {
  test::TempDir dir;
  test::write_text(dir / "lib/main.dart", "const baseUrl = 'https://api.shop.cn';\n");
  test::write_text(dir / "file.txt", "x");
  // A pubspec.yaml that is a directory must not count as the project marker.
  fs::create_directories(dir / "folder/pubspec.yaml");
  for (const fs::path& root : {dir.path(), dir / "file.txt", dir / "folder", dir / "missing"}) {
    auto r = endpoints::scan(root);
    ASSERT_FALSE(r) << root;
    EXPECT_EQ(r.error(), "不是 Flutter 项目");
  }
}

// A valid project with nothing under the walked folders gives an empty list, not an error;
// README.md in the root and src are not read.
TEST(Scan, ProjectWithoutSourceFoldersGivesEmptyList) {
  Project p;
  p.file("README.md", "https://api.shop.cn\n");
  p.file("src/main.dart", "const baseUrl = 'https://api.shop.cn';\n");
  EXPECT_TRUE(p.scan().empty());
}

TEST(Scan, WhichFilesAreRead) {
  Project p;
  const std::string line = "const apiBase = 'https://api.shop.cn/v1';\n";
  const std::string json = "{\"server\": \"https://api.shop.cn/v1\"}\n";
  const std::string env = "API_BASE=https://api.shop.cn/v1\n";
  // Taken.
  p.file("lib/app.dart", line);
  // The extension is matched without regard to case, so .DART is read like .dart.
  p.file("lib/Upper.DART", line);
  p.file("lib/src/deep/more/config.dart", line);
  p.file("assets/config.json", json);
  p.file("config/app.yaml", "api: https://api.shop.cn/v1\n");
  p.file("configs/app.yml", "api: https://api.shop.cn/v1\n");
  p.file("env/prod.env", env);
  p.file("environment/app.properties", env);
  p.file(".env", env);
  p.file(".env.production", env);
  p.file(".envrc", env);
  p.file(".env.json", json);
  // Passed over: hidden entries under lib, generated Dart files, other kinds,
  // root files that are no environment files, folders that are not walked.
  p.file("lib/.env", env);
  p.file("lib/.hidden/api.dart", line);
  p.file("lib/.secret.dart", line);
  // Generated-file suffixes are also compared case-insensitively, as USER.G.DART is passed over
  // too.
  for (const char* name :
       {"user.g.dart", "user.freezed.dart", "router.gr.dart", "api.mocks.dart", "msg.pb.dart",
        "injection.config.dart", "app_localizations_en.dart", "messages_all.dart", "USER.G.DART",
        "api.moc\xE2\x84\xAAs.dart"})  // KELVIN SIGN lower-cases to k
    p.file(fs::path("lib/gen") / name, line);
  p.file("lib/notes.txt", line);
  p.file("lib/app.dart.bak", line);
  // Root files are taken only when their name is .env, starts with .env. or is .envrc; env.dart,
  // my.env and .en are not, and test/ is never walked.
  p.file("env.dart", line);
  p.file("my.env", env);
  p.file(".en", env);
  p.file("test/api_test.dart", line);

  // The expected order is by byte value, so "lib/Upper.DART" sorts before "lib/app.dart" because
  // 'U' is below 'a'.
  std::vector<std::string> want = {".env:1",
                                   ".env.json:1",
                                   ".env.production:1",
                                   ".envrc:1",
                                   "assets/config.json:1",
                                   "config/app.yaml:1",
                                   "configs/app.yml:1",
                                   "env/prod.env:1",
                                   "environment/app.properties:1",
                                   "lib/Upper.DART:1",
                                   "lib/app.dart:1",
                                   "lib/src/deep/more/config.dart:1"};
  EXPECT_EQ(places(p.scan()), want);
}

// Files under the walked folders are read up to 512 KiB inclusive, root environment files up to 1
// MiB. For example, 524288 bytes is taken and 524289 is not, while a 614400-byte .env is still
// under the root limit.
TEST(Scan, SizeLimitsUnderTheFoldersAndInTheRoot) {
  Project p;
  auto padded = [](std::string text, std::size_t size) {
    text.resize(size, '\n');
    return text;
  };
  const std::string line = "const apiBase = 'https://api.shop.cn/v1';\n";
  p.file("lib/at_limit.dart", padded(line, 512 * 1024));
  p.file("lib/over_limit.dart", padded(line, 512 * 1024 + 1));
  p.file("lib/huge.dart", padded(line, 600 * 1024));
  p.file(".env", padded("API_BASE=https://api.shop.cn/v1\n", 600 * 1024));
  p.file(".env.at_limit", padded("API_BASE=https://api.shop.cn/v1\n", 1 << 20));
  p.file(".env.over_limit", padded("API_BASE=https://api.shop.cn/v1\n", (1 << 20) + 1));
  EXPECT_EQ(places(p.scan()), (std::vector<std::string>{".env:1", ".env.at_limit:1", "lib/at_limit.dart:1"}));
}

// Under lib, neither the directory links nor the file link are followed; in the root, .env is read
// through its link to shared/env. The dangling link and the self-referencing link give nothing and
// do not fail the scan, and shared/ is never walked for its own sake.
TEST(Scan, LinksUnderFoldersAreNotFollowedButRootLinksCount) {
  Project p;
  p.file("shared/api.dart", "const apiBase = 'https://api.shop.cn/v1';\n");
  p.file("shared/env", "API_BASE=https://api.shop.cn/v1\n");
  fs::create_directories(p.dir / "lib/a");
  // Relative to lib/a, ".." points back at lib, so following this link would walk in circles.
  fs::create_directory_symlink("..", p.dir / "lib/a/loop");
  fs::create_directory_symlink("../../shared", p.dir / "lib/a/shared");
  fs::create_symlink("../shared/api.dart", p.dir / "lib/linked.dart");
  fs::create_symlink("shared/env", p.dir / ".env");
  fs::create_symlink("missing", p.dir / ".env.dangling");
  fs::create_symlink(".env.self", p.dir / ".env.self");
  EXPECT_EQ(places(p.scan()), std::vector<std::string>{".env:1"});
}

// Counts this process's open descriptors by listing /proc/self/fd. The iterator's own descriptor
// is included in both counts, so the two counts stay comparable.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Three hundred nested "d" folders must be reached, and every folder opened on the way must be
// closed again once the scan returns.
TEST(Scan, DeepTreesAndNoDescriptorLeft) {
  Project p;
  fs::path deep = "lib";
  for (int i = 0; i < 300; ++i) deep /= "d";
  p.file(deep / "api.dart", "const api = 'https://api.shop.cn';\n");
  p.file("lib/a/b.dart", "const api = 'https://api.shop.cn';\n");
  p.file(".env", "API=https://api.shop.cn\n");
  std::size_t before = open_descriptors();
  auto found = p.scan();
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_EQ(found.size(), 3u);
  // By path, ".env" sorts before "lib/a/b.dart", which sorts before "lib/d/…", so the deep file
  // comes last.
  EXPECT_EQ(found[2].file, (deep / "api.dart").string());
}

// A file that is not valid UTF-8 (a lone 0xE9, or an ELF header with 0xC3 0x28) is skipped whole,
// an empty file gives nothing, and an unreadable file or folder is skipped without failing the
// scan.
TEST(Scan, BadFilesAreSkippedAndNothingIsWritten) {
  Project p;
  const std::string line = "const apiBase = 'https://api.shop.cn/v1';\n";
  p.file("lib/latin1.dart", "// caf\xE9\n" + line);
  p.file("lib/binary.dart", std::string("\x7F"
                                        "ELF\x02\x01\x01\0\0\xFF\xFE",
                                        12) +
                                line + "\xC3\x28");
  p.file("lib/nul.dart", std::string("\0\0", 2) + line);  // NUL bytes are valid UTF-8
  p.file("lib/empty.dart", "");
  p.file("lib/locked.dart", line);
  ::chmod((p.dir / "lib/locked.dart").c_str(), 0);
  p.file("lib/closed/inner.dart", line);
  ::chmod((p.dir / "lib/closed").c_str(), 0);
  p.file("lib/ok.dart", line);
  auto before = p.snapshot();
  // These are the results for an ordinary user, who cannot open the mode-0 file or folder.
  std::vector<std::string> want{"lib/nul.dart:1", "lib/ok.dart:1"};
  // Permission bits do not stop root.
  if (::geteuid() == 0)
    want = {"lib/closed/inner.dart:1", "lib/locked.dart:1", "lib/nul.dart:1", "lib/ok.dart:1"};
  EXPECT_EQ(places(p.scan()), want);
  // The scan may read but must not change any entry's mode, size or modification time.
  EXPECT_EQ(p.snapshot(), before);
}

// A line of a Dart or JSON file under lib, the lines above it, and what the
// scan makes of the one address in it.
TEST(Scan, NamesKindsAndLikely) {
  // The text in above is written on the lines before line, so the address sits on line count('\n'
  // in above) + 2.
  struct Case {
    std::string file, above, line;
    std::string name, kind;
    bool likely;
  };
  const Case cases[] = {
      {"a.dart", "", "  static const baseUrl = 'https://shop.cn/api';", "baseUrl", "dart", true},
      {"a.dart", "", "const url = \"https://shop.cn/api\";", "url", "dart", true},
      {"a.dart", "", "const api = String.fromEnvironment('API_URL', defaultValue: 'https://shop.cn');",
       "API_URL", "define", true},
      {"a.json", "", "{\"x\": String.fromEnvironment('API_URL', defaultValue: 'https://shop.cn')}", "API_URL",
       "json", true},
      {"a.json", "", "  \"server\": \"https://shop.cn\",", "server", "json", true},
      {"a.dart", "", "  {'upload.host-2': 'https://shop.cn'}", "upload.host-2", "dart", true},
      {"a.dart", "", "  final x = Uri.parse('https://shop.cn');", "x", "dart", false},
      {"a.dart", "", "  call(host: fetch('https://shop.cn'));", "host", "dart", true},
      {"a.dart", "", "  return Uri.parse('https://shop.cn');", "", "dart", false},
      {"a.dart", "baseUrl =", "  return Uri.parse('https://shop.cn');", "", "dart", false},
      {"a.dart", "  baseUrl:", "    'https://shop.cn',", "baseUrl", "dart", true},
      {"a.dart", "  baseUrl:\n\n   \t", "    'https://shop.cn',", "baseUrl", "dart", true},
      {"a.dart", "  // baseUrl =", "    'https://shop.cn',", "baseUrl", "dart", true},
      {"a.dart", "  baseUrl: 'x',", "    'https://shop.cn',", "", "dart", false},
      {"a.dart", "", "'https://shop.cn',", "", "dart", false},
      {"a.dart", "", "  privacyUrl = 'https://api.shop.cn/v1';", "privacyUrl", "dart", false},
      {"a.dart", "", "  apiLogo = 'https://api.shop.cn/logo.png';", "apiLogo", "dart", false},
      {"a.dart", "", "  const x = 'http://10.0.2.2:8080';", "x", "dart", true},
      {"a.dart", "", "  print(\"ws://10.0.2.2:8080/chat\");", "", "dart", true},
  };
  for (const Case& c : cases) {
    Project p;
    p.file("lib" / fs::path(c.file), c.above + "\n" + c.line + "\n");
    auto found = p.scan();
    ASSERT_EQ(found.size(), 1u) << c.line;
    EXPECT_EQ(found[0].name, c.name) << c.line;
    EXPECT_EQ(found[0].kind, c.kind) << c.line;
    EXPECT_EQ(found[0].likely, c.likely) << c.line;
    EXPECT_EQ(found[0].line, static_cast<std::uint64_t>(std::count(c.above.begin(), c.above.end(), '\n') + 2))
        << c.line;
  }
}

// None of these lines yields an entry: imports, comment lines, an interpolated $version, an
// upper-case scheme, ftp, a host containing a space, and the pub mirror and documentation hosts.
TEST(Scan, LinesThatGiveNothing) {
  Project p;
  p.file("lib/a.dart",
         "import 'package:http/http.dart';\n"
         "  import 'https://api.shop.cn/lib.dart';\n"
         "// const api = 'https://api.shop.cn';\n"
         "  /* 'https://api.shop.cn' */\n"
         " * 'https://api.shop.cn'\n"
         "# 'https://api.shop.cn'\n"
         "const api = 'https://api.shop.cn/$version';\n"
         "const api = 'HTTPS://api.shop.cn';\n"
         "const api = 'ftp://api.shop.cn';\n"
         "const api = 'https://api.shop .cn';\n"
         "const api = 'https://pub.flutter-io.cn/packages';\n"
         "const doc = \"https://flutter.dev/docs\";\n");
  EXPECT_TRUE(p.scan().empty());
}

// Both shop addresses are reported in the order they appear, each named by its map key; the
// dart.dev value is left out.
TEST(Scan, EveryQuotedAddressOfALineLeftToRight) {
  Project p;
  p.file("lib/a.dart",
         "  var m = {'api': 'https://a.shop.cn', 'ws': \"wss://b.shop.cn\", 'doc': 'https://dart.dev'};\n");
  auto found = p.scan();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].value, "https://a.shop.cn");
  EXPECT_EQ(found[0].name, "api");
  EXPECT_EQ(found[1].value, "wss://b.shop.cn");
  EXPECT_EQ(found[1].name, "ws");
}

// The name of each address of a line comes from the whole text before its
// quote, however many addresses stand before it.
TEST(Scan, NamesOfSeveralAddressesOnALine) {
  struct Case {
    std::string above, line;
    std::vector<std::string> names;  // "define:" for kind "define"
  };
  const Case cases[] = {
      {"", "x = ['https://a.shop.cn', 'https://b.shop.cn', 'https://c.shop.cn'];", {"x", "https", "https"}},
      {"",
       "{'a': 'https://a.shop.cn', 'b': 'https://b.shop.cn', \"c\": 'https://c.shop.cn'}",
       {"a", "b", "c"}},
      {"",
       "f(fromEnvironment('A', defaultValue: 'https://a.shop.cn'), fromEnvironment('B', defaultValue: "
       "'https://b.shop.cn'))",
       {"define:A", "define:B"}},
      // A ")" between the lookup and defaultValue: no lookup's default.
      {"", "f(fromEnvironment('A', g()), defaultValue: 'https://a.shop.cn')", {"defaultValue"}},
      // The first lookup after the last ")" counts, not a later one.
      {"",
       "fromEnvironment('A', defaultValue: 'https://a.shop.cn', fromEnvironment('B', defaultValue: "
       "'https://b.shop.cn'",
       {"define:A", "define:A"}},
      {"",
       "fromEnvironment('A', defaultValue: x ? 'https://a.shop.cn' : 'https://b.shop.cn')",
       {"defaultValue", ""}},
      {"base:", "    'https://a.shop.cn', 'https://b.shop.cn',", {"base", "https"}},
      {"base =", "\u3000 'https://a.shop.cn'", {"base"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Project p;
    p.file("lib/a.dart", c.above + "\n" + c.line + "\n");
    std::vector<std::string> names;
    for (const Endpoint& e : p.scan()) names.push_back((e.kind == "define" ? "define:" : "") + e.name);
    EXPECT_EQ(names, c.names);
  }
}

// Each line is written with a CRLF ending, so the scan must drop the trailing carriage return
// before matching the value.
TEST(Scan, LineForms) {
  struct Case {
    std::string file, line;
    std::string name, value, kind;  // name "-": no entry
  };
  const Case cases[] = {
      {".env", "export API_BASE=\"https://api.shop.cn/v1\"", "API_BASE", "https://api.shop.cn/v1", "env"},
      {".env", "  SOCKET_URL = 'wss://shop.cn/ws' # live", "SOCKET_URL", "wss://shop.cn/ws", "env"},
      {".env", "# API_BASE=https://api.shop.cn", "-", "", ""},
      {".env", "API_BASE=https://api.shop.cn/$STAGE", "-", "", ""},
      {".env", "API_BASE=https://github.com/shop", "-", "", ""},
      {".env", "1API=https://api.shop.cn", "-", "", ""},
      {"env/app.properties", "app.api.url=https://api.shop.cn", "app.api.url", "https://api.shop.cn", "env"},
      {"config/app.yaml", "  base-url: 'https://api.shop.cn/v1'", "base-url", "https://api.shop.cn/v1",
       "yaml"},
      {"config/app.yaml", "  - https://api.shop.cn", "-", "", ""},
      {"config/app.yaml", "api: see https://api.shop.cn", "-", "", ""},
      {"config/app.yaml", "// api: https://api.shop.cn", "-", "", ""},
  };
  for (const Case& c : cases) {
    Project p;
    p.file(c.file, c.line + "\r\n");
    auto found = p.scan();
    if (c.name == "-") {
      EXPECT_TRUE(found.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.line;
    EXPECT_EQ(found[0].name, c.name);
    EXPECT_EQ(found[0].value, c.value);
    EXPECT_EQ(found[0].kind, c.kind);
  }
}

TEST(Scan, LineNumbersAndSnippets) {
  Project p;
  const std::string cjk = "\xE6\x8E\xA5\xE5\x8F\xA3";  // two Chinese characters
  p.file("lib/a.dart", "\r\n\r\n\t  final apiHost = '" + cjk +
                           " https://x';const api = 'https://api.shop.cn'; // " + std::string(200, 'y') +
                           "  \r\n");
  p.file("lib/b.dart", "\t const apiHost = 'https://api.shop.cn/" + cjk + "'; \r\n");
  auto found = p.scan();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].file, "lib/a.dart");
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].value, "https://api.shop.cn");
  EXPECT_EQ(found[0].name, "api");
  // The trimmed line cut to 160 characters, each Chinese one counting once.
  EXPECT_TRUE(found[0].snippet.starts_with("final apiHost = '" + cjk + " https://x';")) << found[0].snippet;
  // The two Chinese characters are three bytes each but count once, so 160 characters take 160 + 2
  // × 2 = 164 bytes.
  EXPECT_EQ(found[0].snippet.size(), 160u + 4u);
  // Leading whitespace, the trailing space and the carriage return are trimmed from the snippet,
  // and the non-ASCII path stays in the value.
  EXPECT_EQ(found[1].snippet, "const apiHost = 'https://api.shop.cn/" + cjk + "';");
  EXPECT_EQ(found[1].value, "https://api.shop.cn/" + cjk);
}

// The file that brings the total to 400 or more is still scanned to its end: first.dart alone
// gives all 450 entries, and no file after it is taken.
TEST(Scan, StopsTakingFilesAt400Entries) {
  Project p;
  std::string many;
  for (int i = 0; i < 450; ++i) many += "  'https://s" + std::to_string(i) + ".shop.cn',\n";
  // lib/a/ comes before lib/a.dart: files are taken in path-component order.
  p.file("lib/a/first.dart", many);
  p.file("lib/a.dart", "const api = 'https://api.shop.cn';\n");
  p.file("lib/b.dart", many);
  auto found = p.scan();
  ASSERT_EQ(found.size(), 450u);
  for (const Endpoint& e : found) ASSERT_EQ(e.file, "lib/a/first.dart");
  EXPECT_EQ(found.front().line, 1u);
  EXPECT_EQ(found.back().line, 450u);

  // Below 400 the next file is taken, and scanned to its end.
  Project q;
  std::string some;
  for (int i = 0; i < 399; ++i) some += "  'https://s" + std::to_string(i) + ".shop.cn',\n";
  q.file("lib/a.dart", some);
  q.file("lib/b.dart", "'https://s.shop.cn',\n'https://t.shop.cn',\n");
  q.file("lib/c.dart", "'https://u.shop.cn',\n");
  // a.dart gives 399, which is below 400, so b.dart is taken whole for 401; c.dart is then not
  // taken.
  EXPECT_EQ(q.scan().size(), 401u);
}

// Likely entries come first. Within each group, entries are ordered by file path as a plain
// string, then by line, then left to right on the line.
TEST(Scan, LikelyFirstThenFileThenLine) {
  Project p;
  p.file("lib/z.dart", "const api = 'https://api.shop.cn';\nconst a = 'https://www.shop.cn';\n");
  p.file("lib/a.dart", "const a = 'https://www.shop.cn';\nconst api = 'https://api.shop.cn/2';\n");
  p.file("lib/a/b.dart",
         "const x = 'https://www.shop.cn', y = 'https://api.shop.cn/1', z = 'https://www.shop.cn/2';\n");
  p.file("lib/a.dart.json", "{\"api\": \"https://api.shop.cn\"}\n");
  p.file(".env", "A=https://www.shop.cn\nAPI=https://www.shop.cn\n");
  std::vector<std::string> order;
  for (const Endpoint& e : p.scan())
    order.push_back((e.likely ? "+" : "-") + e.file + ":" + std::to_string(e.line) + " " + e.value);
  // Here '.' (0x2E) sorts before '/' (0x2F), so lib/a.dart.json precedes lib/a/b.dart, unlike the
  // component order in which files are taken. API=… is likely through its name, while A=… with the
  // same value is not.
  std::vector<std::string> want = {
      "+.env:2 https://www.shop.cn",
      "+lib/a.dart:2 https://api.shop.cn/2",
      "+lib/a.dart.json:1 https://api.shop.cn",
      "+lib/a/b.dart:1 https://api.shop.cn/1",
      "+lib/z.dart:1 https://api.shop.cn",
      "-.env:1 https://www.shop.cn",
      "-lib/a.dart:1 https://www.shop.cn",
      "-lib/a/b.dart:1 https://www.shop.cn",
      "-lib/a/b.dart:1 https://www.shop.cn/2",
      "-lib/z.dart:2 https://www.shop.cn",
  };
  EXPECT_EQ(order, want);
}

// Eight scans of one project run at once and must each find the single address; a failed scan
// counts as 0 entries.
TEST(Scan, ConcurrentScansAgree) {
  Project p;
  p.file("lib/a.dart", "const api = 'https://api.shop.cn';\n");
  std::vector<std::size_t> sizes(8);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so every slot of
    // sizes is written before it is read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < sizes.size(); ++i)
      threads.emplace_back(
          [&, i] { sizes[i] = endpoints::scan(p.dir.path()).value_or(std::vector<Endpoint>{}).size(); });
  }
  for (std::size_t n : sizes) EXPECT_EQ(n, 1u);
}

}  // namespace
