// The anchor of the idle-memory bench: a bare GTK 4 window holding one
// WebKitGTK 6.0 web view that shows one small page, nothing else.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><meta charset=\"utf-8\"><title>bare</title>"
    "<body style=\"font: 14px sans-serif\"><h1>一个窗口</h1><p>A bare window with one small page.</p>";

void activate(GtkApplication* app, gpointer) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  GtkWidget* view = webkit_web_view_new();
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
