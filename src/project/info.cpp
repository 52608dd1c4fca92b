/*
 * Converts the project structs into JSON objects for the page, one record overload per struct,
 * each setting its fields under camel-case keys in the order they are assigned. Nested structs go
 * through their own overload, so a project record holds the Android record, which in turn holds
 * the signing record. Absent platform data and a missing icon become JSON null.
 */
#include "project/info.h"

#include <utility>

namespace project {

using util::json::Record;

namespace {

// An empty optional becomes a JSON null; a present value goes through the record overload for its
// type.
template <class T>
Record optional_record(const std::optional<T>& v) {
  return v ? record(*v) : Record(nullptr);
}

}  // namespace

Record record(const SigningStatus& s) {
  Record r = Record::object();
  r["keyProperties"] = s.key_properties;
  r["gradlePatched"] = s.gradle_patched;
  r["storeFile"] = s.store_file;
  r["storeFileExists"] = s.store_file_exists;
  r["keyAlias"] = s.key_alias;
  return r;
}

Record record(const AndroidInfo& a) {
  Record r = Record::object();
  r["applicationId"] = a.application_id;
  r["namespace"] = a.namespace_;
  r["label"] = a.label;
  r["gradleFile"] = a.gradle_file;
  r["kotlinDsl"] = a.kotlin_dsl;
  r["signing"] = record(a.signing);
  return r;
}

Record record(const IosInfo& i) {
  Record r = Record::object();
  r["bundleId"] = i.bundle_id;
  r["displayName"] = i.display_name;
  r["teamId"] = i.team_id;
  return r;
}

Record record(const MacInfo& m) {
  Record r = Record::object();
  r["bundleId"] = m.bundle_id;
  r["productName"] = m.product_name;
  r["copyright"] = m.copyright;
  return r;
}

Record record(const WinInfo& w) {
  Record r = Record::object();
  r["binaryName"] = w.binary_name;
  r["windowTitle"] = w.window_title;
  r["productName"] = w.product_name;
  r["companyName"] = w.company_name;
  r["copyright"] = w.copyright;
  return r;
}

// Takes the project by value so that each string and the platform list can be moved into the
// record, not copied.
Record record(ProjectInfo p) {
  Record r = Record::object();
  r["path"] = std::move(p.path);
  r["pubName"] = std::move(p.pub_name);
  r["description"] = std::move(p.description);
  r["versionName"] = std::move(p.version_name);
  r["buildNumber"] = std::move(p.build_number);
  r["appName"] = std::move(p.app_name);
  r["platforms"] = std::move(p.platforms);
  r["android"] = optional_record(p.android);
  r["ios"] = optional_record(p.ios);
  r["macos"] = optional_record(p.macos);
  r["windows"] = optional_record(p.windows);
  // The icon's data URL is the bulk of the record: moved, not copied.
  r["icon"] = p.icon ? Record(std::move(*p.icon)) : Record(nullptr);
  return r;
}

}  // namespace project
