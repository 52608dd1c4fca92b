// Opening URLs and paths with the system, and revealing an item in the file
// manager.
#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/linux/shell/gtk.h"
#include "util/text.h"

namespace platform::shell::gtk {

namespace {

namespace fs = std::filesystem;

// The system's own text of a failure comes after a lead-in of ours.
constexpr const char* kFolderFailed = "无法打开文件夹";
constexpr const char* kLinkFailed = "无法打开链接";

struct Open {
  Resolver resolve;
  const char* lead;
};

void resolve_error(Open& open, GError* error) {
  if (error) {
    open.resolve(fail("{}: {}", open.lead, error->message));
    g_error_free(error);
  } else {
    open.resolve("null");
  }
}

void shown(GObject* window, GAsyncResult* result, gpointer data) {
  auto* open = static_cast<Open*>(data);
  GError* error = nullptr;
  gtk_show_uri_full_finish(GTK_WINDOW(window), result, &error);
  resolve_error(*open, error);
  delete open;
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* open = static_cast<Open*>(data);
  GError* error = nullptr;
  g_app_info_launch_default_for_uri_finish(result, &error);
  resolve_error(*open, error);
  delete open;
}

void launch_path(const std::string& path, Resolver resolve) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, launched,
                                          new Open{std::move(resolve), kFolderFailed});
  g_free(uri);
  g_object_unref(file);
}

struct Reveal {
  std::string path;
  Resolver resolve;
};

// The file manager did not answer: open the item's folder instead.
void shown_items(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    reveal->resolve("null");
  } else {
    g_error_free(error);
    launch_path(fs::path(reveal->path).parent_path().string(), std::move(reveal->resolve));
  }
  delete reveal;
}

}  // namespace

// {url}: only http, https, mailto and tel links are opened.
void open_url(GtkWindow* window, const Json& args, Resolver resolve) {
  std::string url = text_arg(args, "url");
  char* raw = g_uri_parse_scheme(url.c_str());
  std::string scheme = util::to_lower_ascii(raw ? raw : "");
  g_free(raw);
  constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
  if (std::ranges::find(allowed, scheme) == allowed.end()) {
    resolve(fail("不允许打开该链接（仅支持 http、https、mailto、tel）: {}", url));
    return;
  }
  gtk_show_uri_full(window, url.c_str(), GDK_CURRENT_TIME, nullptr, shown,
                    new Open{std::move(resolve), kLinkFailed});
}

// {path}: a file or folder, opened with its default application.
void open_path(GtkWindow*, const Json& args, Resolver resolve) {
  std::string path = text_arg(args, "path");
  if (path.empty()) {
    resolve(fail("路径为空"));
    return;
  }
  launch_path(path, std::move(resolve));
}

// {path}: shown selected in the file manager (org.freedesktop.FileManager1),
// or else its folder opened.
void reveal(GtkWindow*, const Json& args, Resolver resolve) {
  std::string path = text_arg(args, "path");
  if (path.empty()) {
    resolve(fail("路径为空"));
    return;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    launch_path(fs::path(path).parent_path().string(), std::move(resolve));
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, shown_items,
                         new Reveal{path, std::move(resolve)});
  g_free(uri);
  g_object_unref(file);
  g_object_unref(bus);
}

}  // namespace platform::shell::gtk
