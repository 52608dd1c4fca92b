// Revealing an item goes to the file manager's D-Bus interface when one
// owns org.freedesktop.FileManager1 on the session bus (run by
// tests/e2e/display-session, which gives the test its own bus).
#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/shell/gtk.h"

namespace {

using platform::shell::gtk::Json;

// Describes ShowItems as taking an array of strings (the item URIs) and one more string; the
// vtable below reads both in this order.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A file manager of the test's own: records the items it was asked to show.
struct FileManager {
  // URIs from every ShowItems call, in the order they arrived.
  std::vector<std::string> shown;
  GDBusConnection* bus = nullptr;
  // Ids from owning the name and registering the object; the destructor hands both back.
  guint owner = 0, object = 0;
  bool owned = false;

  // Returns only once the bus confirms the name, so a reveal that starts afterwards finds an
  // owner.
  FileManager() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* call, gpointer data) {
          GVariantIter* uris;
          const char* startup;
          // "&s" borrows the second string from params instead of copying it, but the array
          // iterator is owned and must be freed.
          g_variant_get(params, "(as&s)", &uris, &startup);
          const char* uri;
          while (g_variant_iter_next(uris, "&s", &uri)) static_cast<FileManager*>(data)->shown.push_back(uri);
          g_variant_iter_free(uris);
          // An empty reply, so the caller sees ShowItems succeed.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    // Registered before the name is requested, so a call arriving right after acquisition finds
    // the object.
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { static_cast<FileManager*>(data)->owned = true; },
        nullptr, this, nullptr);
    while (!owned) g_main_context_iteration(nullptr, TRUE);
  }
  ~FileManager() {
    // The name goes first, so no call is routed to the object once it is unregistered.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
  }
};

TEST(Reveal, AsksTheFileManagerToShowTheItem) {
  ASSERT_TRUE(gtk_init_check());
  FileManager manager;
  // Stays empty until reveal's callback runs from the main loop iterated below.
  std::optional<Result<std::string>> answer;
  platform::shell::gtk::reveal(nullptr, Json{{"path", "/tmp/输出/app release.apk"}},
                               [&](Result<std::string> r) { answer = std::move(r); });
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(**answer, "null");
  // The path becomes a file URI: its UTF-8 bytes are percent-encoded and the space becomes %20.
  EXPECT_EQ(manager.shown, std::vector<std::string>{"file:///tmp/%E8%BE%93%E5%87%BA/app%20release.apk"});
}

}  // namespace
