#include "support/install_env.h"

#include "util/environ.h"
#include "util/process.h"
#include "util/shell_env.h"
#include "util/text.h"

namespace test {

const std::vector<std::string> kDownloadHosts = {"storage.flutter-io.cn", "pub.flutter-io.cn",
                                                 "mirrors.tuna.tsinghua.edu.cn", "api.adoptium.net",
                                                 "dl.google.com"};

namespace {

// The home's curl configuration: the test's authority, and every download
// host at `port` on 127.0.0.1.
void write_curlrc(const fs::path& home, int port) {
  // Each host on port 443 is redirected to the given loopback port, so tests use the real
  // addresses while the requests reach the local server. The CA is the one that TestCa::shared
  // makes for these hosts.
  std::string curlrc = "cacert = \"" + TestCa::shared(kDownloadHosts).ca.string() + "\"\n";
  for (const auto& host : kDownloadHosts)
    curlrc += "connect-to = \"" + host + ":443:127.0.0.1:" + std::to_string(port) + "\"\n";
  write_text(home / ".curlrc", curlrc);
}

}  // namespace

InstallEnv::InstallEnv(const std::vector<std::string>& tools) {
  fs::create_directories(home);
  fs::create_directories(bin);
  fs::create_directories(tmp);
  // Each ScopedEnv is kept in env, so the old values come back when the InstallEnv is destroyed.
  env.push_back(std::make_unique<ScopedEnv>("HOME", home.string()));
  env.push_back(std::make_unique<ScopedEnv>("CURL_HOME", home.string()));
  env.push_back(std::make_unique<ScopedEnv>("SHELL", "/bin/bash"));
  env.push_back(std::make_unique<ScopedEnv>("PATH", bin.string() + ":/usr/bin:/bin"));
  env.push_back(std::make_unique<ScopedEnv>("TMPDIR", tmp.string()));
  env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", std::nullopt));
  env.push_back(std::make_unique<ScopedEnv>("KMB_TOOL_LOG", tool_log.string()));
  for (const char* name :
       {"JAVA_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "PUB_HOSTED_URL", "FLUTTER_STORAGE_BASE_URL",
        "KMB_OSASCRIPT", "KMB_BREW", "KMB_FLUTTER_FAIL", "KMB_FLUTTER_HANG", "CURL_CA_BUNDLE",
        "SSL_CERT_FILE", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  // What an earlier test of the same program set for the program itself
  // outlives its scope: the search path, and no JDK or SDK.
  util::set_own_var("PATH", bin.string() + ":/usr/bin:/bin");
  // Only variables the program already holds are blanked.
  for (const char* name : {"JAVA_HOME", "ANDROID_HOME"})
    if (util::has_own_var(name)) util::set_own_var(name, "");
  // Only the command-line tools until a test selects Xcode.
  env.push_back(std::make_unique<ScopedEnv>("KMB_XCODE", "clt"));
  // A login shell gets the bin folder first as well.
  write_text(home / ".bash_profile", "export PATH=\"" + bin.string() + ":$PATH\"\n");
  write_curlrc(home, server.port());
  link("ditto");
  for (const auto& tool : tools) link(tool);
  // Any target not registered later answers 404.
  server.respond(HttpResponse(404, "not found", "text/plain"));
  // The refresh comes after every variable is set, so children see the final values.
  util::refresh_env();
}

void InstallEnv::offline() {
  // Pointing curl at a RefusedPort makes downloads fail to connect; the server itself keeps
  // running.
  refused = std::make_unique<RefusedPort>();
  write_curlrc(home, refused->port());
}

void InstallEnv::link(const std::string& tool) {
  // create_symlink throws if the link already exists, so each tool can be linked only once.
  fs::create_symlink(source_dir() / "tests" / "tools" / tool, bin / tool);
}

namespace {

// The request target of an https address: its path and query.
std::string target(const std::string& url) {
  std::string rest = url.substr(std::string_view("https://").size());
  return rest.substr(rest.find('/'));
}

}  // namespace

void InstallEnv::serve(const std::string& url, std::string body) {
  serve(url, HttpResponse(200, std::move(body), "application/octet-stream"));
}

void InstallEnv::serve(const std::string& url, HttpResponse response) {
  server.respond_at(target(url), std::move(response));
}

void InstallEnv::serve_silence(const std::string& url) { serve(url, HttpResponse::silence()); }

std::vector<std::string> InstallEnv::requests() {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.target);
  return out;
}

// Only the target is compared, so the same path asked of any host counts.
bool InstallEnv::asked(const std::string& url) { return std::ranges::count(requests(), target(url)) > 0; }

std::vector<std::string> InstallEnv::tool_calls() {
  std::vector<std::string> out;
  for (auto& line : util::split(read_text(tool_log), '\n'))
    if (!line.empty()) out.push_back(util::replace_all(line, "\t", " "));
  return out;
}

fs::path InstallEnv::scratch() {
  fs::path s = root / "scratch";
  fs::create_directories(s);
  return s;
}

std::vector<std::string> InstallEnv::left_behind() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().string());
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().starts_with(".vellacor-unpack-")) {
      out.push_back(it->path().string());
      it.disable_recursion_pending();
    }
  return out;
}

builder::Job InstallEnv::job(std::shared_ptr<RecordingApp> app) {
  // Each job gets a fresh BuildState and uses the home as its path.
  return builder::Job{std::move(app), home.string(), std::make_shared<builder::BuildState>(), "setup"};
}

std::string pack(const fs::path& tree, const std::string& suffix) {
  // The archive sits beside the tree: tree /x/sdk with ".tar.xz" gives /x/sdk.tar.xz. It holds the
  // tree's contents under "." because the tool runs from inside the tree.
  fs::path archive = tree.parent_path() / (tree.filename().string() + suffix);
  util::Command c = suffix == ".zip" ? util::Command("/usr/bin/zip") : util::Command("/usr/bin/tar");
  // Any suffix other than ".zip" or ".tar.xz" gets a gzip-compressed tar.
  if (suffix == ".zip")
    c.arg_list({"-qr", archive.string(), "."});
  else
    c.arg_list({suffix == ".tar.xz" ? "-cJf" : "-czf", archive.string(), "."});
  c.current_dir(tree);
  c.set_env("XZ_OPT", "-0");  // quick to make; the tests' archives are small
  auto out = util::exec(c, test::kToolDeadline);
  // A failed run gives an empty string.
  if (!out || !out->ok) return {};
  return read_text(archive);
}

std::string digest(std::string_view bytes, const std::string& program) {
  util::Command c(program);
  c.in = util::Stdio::pipe;
  auto out = util::exec(c, test::kToolDeadline, bytes);
  if (!out || !out->ok) return {};
  // The result is the output up to the first space, or an empty string if the program fails.
  return out->stdout.substr(0, out->stdout.find(' '));
}

namespace {

std::vector<std::string> lines_of(RecordingApp& app, std::string_view event, const char* a, const char* b,
                                  const char* c) {
  std::vector<std::string> out;
  for (const auto& e : app.events(event)) {
    auto j = e.json();
    std::string line = j[a].get<std::string>() + " " + j[b].get<std::string>();
    // A null third key gives lines of two fields.
    if (c) line += " " + j[c].get<std::string>();
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

std::vector<std::string> item_lines(RecordingApp& app) {
  return lines_of(app, "setup:item", "item", "status", "message");
}

std::vector<std::string> log_lines(RecordingApp& app) {
  return lines_of(app, "setup:log", "level", "line", nullptr);
}

// Checks that want is a subsequence of lines: each wanted line must come after the previous match,
// and other lines may come between. For lines a, x, b, want a, b is true and want b, a is false.
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  std::size_t i = 0;
  for (const auto& l : lines)
    if (i < want.size() && l == want[i]) ++i;
  return i == want.size();
}

std::string joined(const std::vector<std::string>& lines) { return util::join(lines, "\n"); }

}  // namespace test
