// drag_source PATH...
// A window titled "drag source" whose whole area can be dragged; the drag
// carries the paths as "text/uri-list", as a file manager offers them. The
// end-to-end tests drag from it onto the app with xdotool.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init();
  GString* uris = g_string_new(nullptr);
  for (int i = 1; i < argc; ++i) {
    char* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (uri) g_string_append_printf(uris, "%s\r\n", uri);
    g_free(uri);
  }
  GBytes* bytes = g_string_free_to_bytes(uris);
  GdkContentProvider* content = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
  g_bytes_unref(bytes);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* label = gtk_label_new("drag me");
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), label);
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_content(source, content);
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  g_object_unref(content);
  gtk_window_present(GTK_WINDOW(window));

  while (g_list_model_get_n_items(gtk_window_get_toplevels()) > 0) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
