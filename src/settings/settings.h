// The user's settings: one JSON file in the per-user data folder, read afresh
// for every use and written back whole, plus the AI service's API key, which
// lives in the credential store. Member names are the file's keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace settings {

using util::json::Json;
using util::json::Record;

struct AiSettings {
  std::string provider = "deepseek";  // "deepseek", "qwen" or "custom"
  std::string apiKey;
  std::string baseUrl;  // replaces the provider's when not blank
  std::string model;    // replaces the provider's when not blank

  struct Endpoint {
    std::string base_url;  // no trailing "/"; empty for "custom" without a base URL
    std::string model;
  };
  // The base URL and model the provider and overrides give.
  Endpoint endpoint() const;
};

struct RemoteMac {
  std::string host;
  std::string user;
  std::uint16_t port = 0;  // 0: the default SSH port
};

struct Settings {
  std::string flutterPath;
  std::string outputDir;
  std::vector<std::string> recentProjects;   // newest first
  std::map<std::string, Json> projectPrefs;  // per project folder, as the page sends them
  AiSettings ai;
  RemoteMac remote;
};

// How deep one project's page preferences may nest. The page's own sections
// reach five levels (the sections, a section, its preset list, a preset, its
// address map). The file's pretty print repeats the indentation on every
// line, so a value nested without bound makes the file, and every read of
// it, many times larger than the value.
inline constexpr std::size_t kPrefsDepth = 16;

// One project's page preferences as the page sends them: any JSON value
// nested no deeper than kPrefsDepth.
struct Prefs {
  Json value;
};

// Record readers: every key optional, a present key of the wrong type fails
// the whole record, unknown keys are ignored; a `projectPrefs` entry nested
// deeper than kPrefsDepth fails it too.
Status read(const Json& j, AiSettings& out);
Status read(const Json& j, RemoteMac& out);
Status read(const Json& j, Settings& out);
Status read(const Json& j, Prefs& out);

// Keys in declared order; `apiKey` as held (the file's form clears it first).
Record to_json(const AiSettings& ai);
Record to_json(const RemoteMac& remote);
Record to_json(const Settings& s);

// The settings file: {per-user data folder, else the temporary folder}/kelpmoor/settings.json.
std::filesystem::path file();

// The largest settings file that is read: the preferences of hundreds of
// projects take far less, while the file is read on every use and each of
// its bytes is held many times over on the way to the page. A larger file
// counts as one that cannot be read.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 20;

// The settings, with the API key from the credential store when it holds one.
// Never fails: a missing or malformed file gives the defaults.
Settings load();

// Stores the API key (or removes the entry for an empty key), then writes the
// file whole with an empty `apiKey`. A store that refuses fails the save and
// the file is not touched. Every save, `update` and `add_recent` alike, first
// keeps a file that exists but does not read as the settings as
// "settings.json.broken" beside it (an older one replaced) and says so in the
// log; a regular file whose bytes cannot be read, or cannot be kept, fails
// the save ("读取失败 {path}: …", "写入失败 {path}.broken: …") and stays as
// it is. A file that is no regular file is never copied or moved aside.
Status save(const Settings& s);

// One settings update: load, change, save as one step under the settings
// lock, so that no update is lost. `change` must not call load, save or
// update (the lock is not re-entrant).
Status update(const std::function<void(Settings&)>& change);

// Puts the project folder at the head of the recent list (no duplicates, at
// most 12 entries). A failed save is ignored; a file that already holds the
// resulting settings is not written again.
void add_recent(const std::string& folder);

}  // namespace settings
