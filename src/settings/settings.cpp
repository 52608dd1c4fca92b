#include "settings/settings.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/credentials.h"
#include "platform/dirs.h"
#include "util/files.h"
#include "util/text.h"

namespace settings {

namespace {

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
  std::optional<std::string> text;  // none: the file could not be read
  std::optional<std::string> stored;
};

Loaded load_locked() {
  Loaded l;
  Settings& s = l.settings;
  if (auto text = util::read_file(file(), kMaxFileSize)) {
    if (util::is_utf8(*text)) {
      if (auto j = util::json::parse_strict(*text)) {
        Settings parsed;
        if (read(*j, parsed)) s = std::move(parsed);
      }
    }
    l.text = std::move(*text);
  }
  // Files written before the key moved to the store still hold it.
  l.stored = platform::credentials::read();
  if (l.stored) s.ai.apiKey = *l.stored;
  return l;
}

Status store_key(const std::string& key, const std::optional<std::string>& stored) {
  if (!key.empty() && stored != key) return platform::credentials::set(key);
  if (key.empty() && stored) return platform::credentials::remove();
  return {};
}

// `stored` is the store's entry, when the caller read it under the same hold
// of the lock; otherwise the store is asked. `unchanged`, when given, is the
// file's text as the caller read it under the same hold: a file that already
// holds the bytes to write is left as it is.
Status save_locked(const Settings& s, const std::optional<std::string>* stored = nullptr,
                   const std::optional<std::string>* unchanged = nullptr) {
  auto key = store_key(s.ai.apiKey, stored ? *stored : platform::credentials::read());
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
  if (unchanged && *unchanged == *text) return {};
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
  return save_locked(s);
}

Status update(const std::function<void(Settings&)>& change) {
  std::lock_guard<std::mutex> hold(settings_lock());
  // One look at the credential store serves both the load and the save.
  Loaded l = load_locked();
  change(l.settings);
  return save_locked(l.settings, &l.stored);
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
  (void)save_locked(l.settings, &l.stored, &l.text);
}

}  // namespace settings
