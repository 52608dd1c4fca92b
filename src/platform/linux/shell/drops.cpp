// Drags of files and folders over the web view, read as "text/uri-list"
// and delivered to the page as "shell:drag-drop" events {type, paths}.
#include "platform/linux/shell/gtk.h"

namespace platform::shell::gtk {

namespace {

// Freed by the weak reference set in attach_drops, so it lives as long as the drop target.
struct Drops {
  std::shared_ptr<Events> events;
};

// The status of emit is dropped; enter, over and leave carry an empty list.
void send(Drops* d, const char* type, const Json& paths = Json::array()) {
  (void)d->events->emit("shell:drag-drop", util::json::dump(Json{{"type", type}, {"paths", paths}}));
}

// A drag is taken only when it offers a URI list, so other drags never reach the handlers below.
gboolean accept(GtkDropTargetAsync*, GdkDrop* drop, gpointer) {
  return gdk_content_formats_contain_mime_type(gdk_drop_get_formats(drop), "text/uri-list");
}

// Enter and motion both ask for a copy, and the page hears each move as an "over" event.
GdkDragAction enter(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer data) {
  send(static_cast<Drops*>(data), "enter");
  return GDK_ACTION_COPY;
}

GdkDragAction motion(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer data) {
  send(static_cast<Drops*>(data), "over");
  return GDK_ACTION_COPY;
}

void leave(GtkDropTargetAsync*, GdkDrop*, gpointer data) { send(static_cast<Drops*>(data), "leave"); }

// Holds its own reference to the drop and the memory sink from dropped until finish releases both.
struct Reading {
  Drops* drops;
  GdkDrop* drop;
  GOutputStream* sink;
};

// Ends each drop exactly once, on success or failure. A failed read still sends a "drop" event,
// with an empty list, and finishes the drop with no action. URIs without a local path (not file
// URIs) are left out.
void finish(Reading* r, bool ok) {
  Json paths = Json::array();
  if (ok) {
    auto* sink = G_MEMORY_OUTPUT_STREAM(r->sink);
    // The sink holds the raw bytes with no terminator, so the text is copied with its size before
    // parsing.
    std::string text(static_cast<const char*>(g_memory_output_stream_get_data(sink)),
                     g_memory_output_stream_get_data_size(sink));
    char** uris = g_uri_list_extract_uris(text.c_str());
    for (char** u = uris; u && *u; ++u) {
      GFile* file = g_file_new_for_uri(*u);
      if (char* path = g_file_get_path(file)) {
        paths.push_back(path);
        g_free(path);
      }
      g_object_unref(file);
    }
    g_strfreev(uris);
  }
  gdk_drop_finish(r->drop, ok ? GDK_ACTION_COPY : GdkDragAction(0));
  send(r->drops, "drop", paths);
  g_object_unref(r->sink);
  g_object_unref(r->drop);
  delete r;
}

void spliced(GObject* sink, GAsyncResult* result, gpointer data) {
  // The splice gives the byte count or -1; an empty list of zero bytes still counts as read.
  bool ok = g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, nullptr) >= 0;
  finish(static_cast<Reading*>(data), ok);
}

void opened(GObject* drop, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Reading*>(data);
  GInputStream* in = gdk_drop_read_finish(GDK_DROP(drop), result, nullptr, nullptr);
  // No stream to read: the drop is finished as failed right away.
  if (!in) return finish(r, false);
  g_output_stream_splice_async(r->sink, in,
                               GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                        G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                               G_PRIORITY_DEFAULT, nullptr, spliced, r);
  g_object_unref(in);
}

gboolean dropped(GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer data) {
  // Null-terminated, as gdk_drop_read_async takes the list without a count.
  static const char* types[] = {"text/uri-list", nullptr};
  auto* r = new Reading{static_cast<Drops*>(data), GDK_DROP(g_object_ref(drop)),
                        g_memory_output_stream_new_resizable()};
  gdk_drop_read_async(drop, types, G_PRIORITY_DEFAULT, nullptr, opened, r);
  // TRUE claims the drop at once; the paths are read asynchronously and sent by finish.
  return TRUE;
}

}  // namespace

void attach_drops(GtkWidget* view, std::shared_ptr<Events> events) {
  // gdk_content_formats_new takes a count, so this list needs no terminator.
  static const char* types[] = {"text/uri-list"};
  GdkContentFormats* formats = gdk_content_formats_new(types, 1);
  GtkDropTargetAsync* target = gtk_drop_target_async_new(formats, GDK_ACTION_COPY);
  // The capture phase lets this target see drags before the web view's own handling.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  auto* drops = new Drops{std::move(events)};
  g_signal_connect(target, "accept", G_CALLBACK(accept), drops);
  g_signal_connect(target, "drag-enter", G_CALLBACK(enter), drops);
  g_signal_connect(target, "drag-motion", G_CALLBACK(motion), drops);
  g_signal_connect(target, "drag-leave", G_CALLBACK(leave), drops);
  g_signal_connect(target, "drop", G_CALLBACK(dropped), drops);
  // Frees the shared Drops when the target goes, after which no handler can run.
  g_object_weak_ref(G_OBJECT(target), [](gpointer data, GObject*) { delete static_cast<Drops*>(data); }, drops);
  gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(target));
}

}  // namespace platform::shell::gtk
