// File pickers (GtkFileChooserNative) and message boxes (GtkMessageDialog).
#include <filesystem>

#include "platform/linux/shell/gtk.h"

namespace platform::shell::gtk {

namespace {

namespace fs = std::filesystem;

// Made on the heap for one picker and freed by picked after its single answer.
struct Picker {
  Resolver resolve;
  bool many;  // answer a list
};

std::string file_path(GFile* file) {
  char* p = g_file_get_path(file);
  std::string out = p ? p : "";
  g_free(p);
  return out;
}

// Runs on the dialog's response. Any response other than accept, such as cancel or closing,
// answers JSON null. It then frees the Picker and drops the reference that
// gtk_file_chooser_native_new gave, so a second response is never expected.
void picked(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* picker = static_cast<Picker*>(data);
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
      auto* file = G_FILE(g_list_model_get_item(files, i));
      // A chosen file with no local path (empty) is left out of the answer.
      if (std::string p = file_path(file); !p.empty()) paths.push_back(p);
      g_object_unref(file);
    }
    g_object_unref(files);
    // With many, an accepted pick whose files all lack a local path answers an empty list, not
    // null; with one file, it answers null.
    if (picker->many) result = paths;
    else if (!paths.empty()) result = paths[0];
  }
  picker->resolve(util::json::dump(result));
  delete picker;
  g_object_unref(dialog);
}

// Filters: [{name, extensions: ["png", ...]}], matched by file-name suffix.
void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  // Entries that are not objects are skipped; a filter without a name gets an empty name, and one
  // without a valid extensions list is still added, matching nothing.
  for (const Json& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (const Json& ext : *e)
        if (ext.is_string()) gtk_file_filter_add_suffix(filter, ext.get<std::string>().c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    g_object_unref(filter);
  }
}

// A default path that is a folder opens there; otherwise its folder opens
// and, when saving, its name is proposed.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  std::error_code ec;
  fs::path p(path);
  // The error code swallows failures, so a missing or unreadable path counts as not a folder. For
  // "/home/u/a.png" the folder is "/home/u"; for a bare "a.png" it is empty and no folder is set.
  fs::path folder = fs::is_directory(p, ec) ? p : p.parent_path();
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    GFile* f = g_file_new_for_path(folder.c_str());
    gtk_file_chooser_set_current_folder(chooser, f, nullptr);
    g_object_unref(f);
  }
  // When saving "/home/u/a.png", "a.png" is proposed; a path with a trailing slash has no file
  // name and proposes none.
  if (saving && !fs::is_directory(p, ec) && p.has_filename())
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

// True only for a JSON true: the string "true" or the number 1 gives false, as does a missing key.
bool flag_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The dialog is modal to the window; from the connect on, the Picker belongs to the response
// handler, which frees it.
void show_picker(GtkWindow* window, const Json& args, Resolver resolve, GtkFileChooserAction action,
                 const char* accept, bool many) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(text_arg(args, "title").c_str(), window, action, accept, "取消");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (many) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  add_filters(chooser, args);
  set_default_path(chooser, text_arg(args, "defaultPath"), action == GTK_FILE_CHOOSER_ACTION_SAVE);
  // Handed over as raw signal data, so it must outlive the dialog's response.
  auto* picker = new Picker{std::move(resolve), many};
  g_signal_connect(dialog, "response", G_CALLBACK(picked), picker);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct Box {
  Resolver resolve;
  bool question;  // answer true/false instead of null
};

// Both yes and ok count as affirming; any other response, closing included, answers false for a
// question and null for a plain box. The dialog is destroyed after the single answer.
void answered(GtkDialog* dialog, int response, gpointer data) {
  auto* box = static_cast<Box*>(data);
  bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  box->resolve(box->question ? util::json::dump(Json(yes)) : std::string("null"));
  delete box;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace

// Gives "" when args is not an object, the key is missing or its value is not a string.
std::string text_arg(const Json& args, const char* key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// {title, defaultPath, directory, multiple, filters} → path, list of paths
// (multiple) or null when cancelled.
void open_dialog(GtkWindow* window, const Json& args, Resolver resolve) {
  // With directory set the picker chooses folders instead of files; multiple allows several picks
  // either way.
  bool folder = flag_arg(args, "directory");
  show_picker(window, args, std::move(resolve),
              folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "打开",
              flag_arg(args, "multiple"));
}

// {title, defaultPath, filters} → path or null when cancelled.
void save_dialog(GtkWindow* window, const Json& args, Resolver resolve) {
  show_picker(window, args, std::move(resolve), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", false);
}

// {text, title, kind: info|warning|error, buttons: ok|yesno|okcancel}
// → null for ok, else whether 是 / 确定 was chosen.
void message(GtkWindow* window, const Json& args, Resolver resolve) {
  std::string kind = text_arg(args, "kind");
  // Any kind other than warning or error, including a missing one, shows an info box.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  std::string buttons = text_arg(args, "buttons");
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             text_arg(args, "text").c_str());
  if (std::string title = text_arg(args, "title"); !title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The affirming button is also the default, so Enter picks 是 for yesno and 确定 otherwise.
  int affirm = GTK_RESPONSE_OK;
  if (buttons == "yesno") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "否", GTK_RESPONSE_NO, "是", GTK_RESPONSE_YES, nullptr);
    affirm = GTK_RESPONSE_YES;
  } else if (buttons == "okcancel") {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_OK, nullptr);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), affirm);
  // Only yesno and okcancel ask a question; any other buttons value, missing included, gets the
  // single 确定 button and answers null.
  auto* box = new Box{std::move(resolve), buttons == "yesno" || buttons == "okcancel"};
  g_signal_connect(dialog, "response", G_CALLBACK(answered), box);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace platform::shell::gtk
