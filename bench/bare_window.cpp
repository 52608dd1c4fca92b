// The anchor of the idle-memory and start-up benches: a bare GTK 4 window
// holding one WebKitGTK 6.0 web view that shows one small page, nothing
// else. The page posts one message once it has loaded; its handler opens
// kelpmoor/settings.json in the user data folder, as the app's first command
// reads its settings, so that bench_startup sees the message arrive. It
// keeps WebKit's default painting and says so on its standard error.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><meta charset=\"utf-8\"><title>bare</title>"
    "<body style=\"font: 14px sans-serif\"><h1>一个窗口</h1><p>A bare window with one small page.</p>"
    "<script>window.webkit.messageHandlers.ipc.postMessage('ready')</script>";

void on_message(WebKitUserContentManager*, JSCValue*, gpointer) {
  gchar* file = g_build_filename(g_get_user_data_dir(), "kelpmoor", "settings.json", nullptr);
  gchar* text = nullptr;
  g_file_get_contents(file, &text, nullptr, nullptr);
  g_free(text);
  g_free(file);
}

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  bool never =
      webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  g_printerr("bare window: WebKit's default; hardware acceleration policy %s\n", never ? "NEVER" : "ALWAYS");
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("dev.vellacor.BareWindow", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
