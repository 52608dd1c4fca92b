#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/credentials.h"
#include "platform/dirs.h"
#include "util/files.h"
#include "util/text.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRecent = 12;

// Every read and every update of the file holds this lock; not re-entrant.
std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

// The settings, the file's bytes and the credential store's entry as the
// load found them.
struct Loaded {
  Settings settings;
  std::optional<std::string> text;   // none: the file could not be read
  std::optional<std::string> fault;  // why the file is not the settings (a missing one too)
  std::optional<std::string> stored;
};

// The file's bytes read as settings, or why they are none.
Status parse(std::string_view text, Settings& out) {
  if (!util::is_utf8(text)) return fail("not UTF-8");
  auto j = util::json::parse_strict(text);
  if (!j) return std::unexpected(j.error());
  return read(*j, out);
}

Loaded load_locked() {
  Loaded l;
  if (auto text = util::read_file(file(), kMaxFileSize)) {
    Settings parsed;
    if (auto s = parse(*text, parsed))
      l.settings = std::move(parsed);
    else
      l.fault = s.error();
    l.text = std::move(*text);
  } else {
    l.fault = text.error();
  }
  // Files written before the key moved to the store still hold it.
  l.stored = platform::credentials::read();
  if (l.stored) l.settings.ai.apiKey = *l.stored;
  return l;
}

void log_line(const std::string& line) { std::fprintf(stderr, "kelpmoor: settings: %s\n", line.c_str()); }

// Why the file is not the settings, cut for the log at a character boundary:
// the reader's text quotes a wrong value whole, and the file may hold a long one.
std::string log_reason(std::string_view why) {
  constexpr std::size_t kMost = 300;
  if (why.size() <= kMost) return std::string(why);
  return std::string(util::utf8_head(why, kMost)) + "…";
}

// Before an update writes over a file that the load could not read as the
// settings, the file's bytes are kept: the user may have broken it with one
// stray comma, and everything they had set is still in it. The bytes the load
// read are copied to "settings.json.broken" beside the settings path (an
// older copy replaced), and the write then replaces what the path leads to,
// as every write does. Renaming the file aside instead would move the user's
// own link, when the file is one into a dotfiles folder, and leave a regular
// file in its place. Nothing is kept of a file that is missing or no regular
// file (a pipe, a device, a link to one): there are no bytes to lose, and it
// is left to the write to refuse. A regular file whose bytes could not be
// read cannot be kept: the update fails, and it stays as it is.
Status keep_broken(const Loaded& l) {
  if (!l.fault) return {};
  const fs::path path = file();
  if (!l.text) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    log_line(util::fmt("{} cannot be read ({}); it is left as it is, not written over", path,
                       log_reason(*l.fault)));
    return fail("读取失败 {}: {}", path, *l.fault);
  }
  fs::path kept = path;
  kept += ".broken";
  // It may hold an API key from before the key moved to the store.
  auto s = util::write(kept, *l.text, util::Access::owner_only);
  if (s)
    log_line(util::fmt("{} is no settings file ({}); kept as {} before the update writes over it", path,
                       log_reason(*l.fault), kept));
  else
    log_line(util::fmt("{} is no settings file ({}) and cannot be kept ({}); it is left as it is", path,
                       log_reason(*l.fault), s.error()));
  return s;
}

Status store_key(const std::string& key, const std::optional<std::string>& stored) {
  if (!key.empty() && stored != key) return platform::credentials::set(key);
  if (key.empty() && stored) return platform::credentials::remove();
  return {};
}

// Writes the settings over the file that `l` loaded under the same hold of
// the lock, keeping it first when it was not the settings. With
// `unless_unchanged`, a file that already holds the bytes to write is left as
// it is.
Status save_locked(const Settings& s, const Loaded& l, bool unless_unchanged = false) {
  auto key = store_key(s.ai.apiKey, l.stored);
  if (auto st = util::ctx(key, "API Key 无法存入系统凭据存储"); !st) return st;
  Settings on_disk = s;
  on_disk.ai.apiKey.clear();
  Result<std::string> text = [&]() -> Result<std::string> {
    try {
      return to_json(on_disk).dump(2, ' ', false, Record::error_handler_t::strict);
    } catch (const Record::exception& e) {
      return fail("{}", e.what());
    }
  }();
  if (!text) return util::ctx(Status(std::unexpected(text.error())), "序列化设置失败");
  if (unless_unchanged && l.text == *text) return {};
  // A file past the bound would read as the defaults next time.
  if (text->size() > kMaxFileSize)
    return fail("写入失败 {}: 设置内容过大（{} 字节），超过读取上限 1 MiB", file(), text->size());
  if (auto kept = keep_broken(l); !kept) return kept;
  return util::write(file(), *text);
}

}  // namespace

AiSettings::Endpoint AiSettings::endpoint() const {
  Endpoint e;
  if (provider == "custom") {
    // Both come from the user's own fields.
  } else if (provider == "qwen") {
    e = {"https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus"};
  } else {
    e = {"https://api.deepseek.com", "deepseek-chat"};
  }
  // A pasted address often brings blanks or a line feed along.
  if (std::string_view url = util::trim(baseUrl); !url.empty()) e.base_url = url;
  if (!util::trim(model).empty()) e.model = model;
  while (!e.base_url.empty() && e.base_url.back() == '/') e.base_url.pop_back();
  return e;
}

Status read(const Json& j, AiSettings& out) {
  return util::json::RecordReader(j, "AiSettings")
      .field("provider", out.provider)
      .field("apiKey", out.apiKey)
      .field("baseUrl", out.baseUrl)
      .field("model", out.model)
      .done();
}

Status read(const Json& j, RemoteMac& out) {
  return util::json::RecordReader(j, "RemoteMac")
      .field("host", out.host)
      .field("user", out.user)
      .field("port", out.port)
      .done();
}

Status read(const Json& j, Settings& out) {
  auto s = util::json::RecordReader(j, "Settings")
               .field("flutterPath", out.flutterPath)
               .field("outputDir", out.outputDir)
               .field("recentProjects", out.recentProjects)
               .field("projectPrefs", out.projectPrefs)
               .field("ai", out.ai)
               .field("remote", out.remote)
               .done();
  if (!s) return s;
  for (const auto& [path, prefs] : out.projectPrefs)
    if (util::json::depth(prefs) > kPrefsDepth)
      return fail("`projectPrefs` {}: {}", path, util::json::too_deep(kPrefsDepth));
  return {};
}

Status read(const Json& j, Prefs& out) {
  if (util::json::depth(j) > kPrefsDepth) return fail("{}", util::json::too_deep(kPrefsDepth));
  out.value = j;
  return {};
}

Record to_json(const AiSettings& ai) {
  Record r = Record::object();
  r["provider"] = ai.provider;
  r["apiKey"] = ai.apiKey;
  r["baseUrl"] = ai.baseUrl;
  r["model"] = ai.model;
  return r;
}

Record to_json(const RemoteMac& remote) {
  Record r = Record::object();
  r["host"] = remote.host;
  r["user"] = remote.user;
  r["port"] = remote.port;
  return r;
}

Record to_json(const Settings& s) {
  Record prefs = Record::object();
  // Free values keep their keys sorted, as Json holds them.
  for (const auto& [path, value] : s.projectPrefs) prefs[path] = Record(value);
  Record r = Record::object();
  r["flutterPath"] = s.flutterPath;
  r["outputDir"] = s.outputDir;
  r["recentProjects"] = s.recentProjects;
  r["projectPrefs"] = std::move(prefs);
  r["ai"] = to_json(s.ai);
  r["remote"] = to_json(s.remote);
  return r;
}

std::filesystem::path file() {
  return platform::dirs::data().value_or(platform::dirs::temp()) / "kelpmoor" / "settings.json";
}

Settings load() {
  std::lock_guard<std::mutex> hold(settings_lock());
  return load_locked().settings;
}

Status save(const Settings& s) {
  std::lock_guard<std::mutex> hold(settings_lock());
  // Loaded for what the file holds now, and for the store's entry.
  return save_locked(s, load_locked());
}

Status update(const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> hold(settings_lock());
  // One look at the credential store serves both the load and the save.
  Loaded l = load_locked();
  change(l.settings);
  return save_locked(l.settings, l);
}

void add_recent(const std::string& folder) {
  std::lock_guard<std::mutex> hold(settings_lock());
  Loaded l = load_locked();
  auto& list = l.settings.recentProjects;
  std::erase(list, folder);
  list.insert(list.begin(), folder);
  if (list.size() > kMaxRecent) list.resize(kMaxRecent);
  // Opening the project at the head of the list again changes nothing: the
  // file is not written.
  (void)save_locked(l.settings, l, true);
}

}  // namespace settings
