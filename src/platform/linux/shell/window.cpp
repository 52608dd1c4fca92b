// The window: a GtkApplication with one window holding the web view, the
// page served from memory through the "kelpmoor" URI scheme, the `ipc`
// message handler and WebKit automation.
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/shell/gtk.h"
#include "platform/linux/shell/painting.h"

namespace platform::shell {

namespace {

using gtk::Json;
using platform::Arguments;
using platform::CallText;
using platform::read_call;

constexpr const char* kScheme = "kelpmoor";
constexpr const char* kOrigin = "kelpmoor://app/";

struct Shell {
  Options options;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Held for the window's life: the view is gone by the time the window's
  // "destroy" runs, and the page's messages come through this.
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<gtk::Events> events;
  std::shared_ptr<gtk::Calls> calls = std::make_shared<gtk::Calls>();
  std::optional<std::chrono::steady_clock::time_point> reloaded;  // when the page was last loaded again
  int status = 0;
};

// ---- page files ----

// The web context outlives a run of the shell: its scheme is registered once
// and serves the files of the run in progress.
Shell* serving = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty() && serving) path = serving->options.window.content;
  for (const PageFile& f : serving ? serving->options.files : std::span<const PageFile>()) {
    if (f.path != path) continue;
    GInputStream* stream =
        g_memory_input_stream_new_from_data(f.bytes.data(), gssize(f.bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(f.bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(f.content_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* error =
      g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %.*s", int(path.size()), path.data());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Navigation stays on the embedded page; no second window opens.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && std::string_view(uri).starts_with(kOrigin)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- calls from the page ----

const std::map<std::string_view, gtk::Function>& functions() {
  static const std::map<std::string_view, gtk::Function> table = {
      {"shell:open_dialog", gtk::open_dialog}, {"shell:save_dialog", gtk::save_dialog},
      {"shell:message", gtk::message},         {"shell:open_url", gtk::open_url},
      {"shell:open_path", gtk::open_path},     {"shell:reveal", gtk::reveal},
  };
  return table;
}

void call(Shell* shell, std::string cmd, Arguments args, Resolver resolve) {
  if (!cmd.starts_with("shell:")) {
    shell->options.handler(std::move(cmd), std::move(args), shell->events, std::move(resolve));
    return;
  }
  if (cmd == "shell:ready") {
    shell->events->set_ready(true);
    resolve("null");
    return;
  }
  auto it = functions().find(cmd);
  if (it == functions().end()) {
    resolve(fail("Command {} not found", cmd));
    return;
  }
  it->second(shell->window, args.values, std::move(resolve));
}

// The page sends each call as JSON text with an id, and gets its answer
// through `Calls`; its message itself is answered at once (with undefined
// when the text could be read). Outside callers may post a plain object and
// get the value as the message's answer, made in the turn of the page's
// "shell:pickup" message. Everything is read from a message's value in its
// own turn; neither the value nor its context is kept.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  bool text_form = jsc_value_is_string(value);
  char* text = text_form ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  Result<CallText> message = read_call(text ? text : "");
  g_free(text);
  if (text_form && message && message->id && message->cmd == "shell:pickup") {
    shell->calls->pick_up(*message->id, jsc_value_get_context(value));
    return TRUE;
  }
  if (text_form && !(message && message->id)) {
    webkit_script_message_reply_return_error_message(reply, "a call needs {cmd, args}");
    return TRUE;
  }
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return TRUE;
  }
  Resolver resolve = text_form ? shell->calls->by_script(*message->id, message->cmd)
                               : shell->calls->by_reply(reply, message->cmd);
  call(shell, std::move(message->cmd), std::move(message->args), std::move(resolve));
  return TRUE;
}

// A new page load must say again that it is ready before events flow.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  static_cast<Shell*>(data)->events->set_ready(false);
  static_cast<Shell*>(data)->calls->new_page();
}

// A page whose web process ends is loaded again at most once in this time,
// so that a page that ends at once (a driver fault at every start) does not
// come and go for ever.
constexpr auto kReloadGap = std::chrono::seconds(5);

const char* ending(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended through WebKit's API";
  }
  return "ended for a reason WebKit does not name";
}

void load_page(Shell* shell) {
  webkit_web_view_load_uri(shell->view, (std::string(kOrigin) + shell->options.window.content).c_str());
}

// The web process died (a crash, its memory limit, a kill): the page comes
// back as at start, and takes the events of the scripts the dead one had not
// finished and those emitted since. Answers owed to the dead page are
// dropped. A page that dies again within kReloadGap of the last reload is
// left gone: the window keeps the dead page's last picture, which takes no
// input, and events are dropped from then on.
void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->calls->new_page();
  auto now = std::chrono::steady_clock::now();
  if (shell->reloaded && now - *shell->reloaded < kReloadGap) {
    shell->events->abandon();
    std::fprintf(stderr,
                 "kelpmoor: page: the web process %s %.1f s after the page was loaded again; the page is not "
                 "loaded again (at most once in %lld s), and events are dropped\n",
                 ending(reason), std::chrono::duration<double>(now - *shell->reloaded).count(),
                 static_cast<long long>(kReloadGap.count()));
    return;
  }
  shell->events->take_back();
  shell->reloaded = now;
  std::fprintf(stderr, "kelpmoor: page: the web process %s; the page is loaded again\n", ending(reason));
  load_page(shell);
}

// The page (or an automation client) asked to close: close the window.
void on_close(WebKitWebView*, gpointer data) {
  if (auto* window = static_cast<Shell*>(data)->window) gtk_window_close(window);
}

// ---- automation ----

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kelpmoor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

// ---- the window ----

// The window icon comes from the resources built into the executable.
extern "C" void kelpmoor_icons_register_resource(void);

void install_icon() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  kelpmoor_icons_register_resource();
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   "/kelpmoor/icons");
  gtk_window_set_default_icon_name("kelpmoor");
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->events->detach();
  shell->calls->detach();
  // The web process may still post (a pickup asked for before the end);
  // nothing of this run may receive it.
  if (shell->content) {
    g_signal_handlers_disconnect_by_data(shell->content, shell);
    g_object_unref(shell->content);
    shell->content = nullptr;
  }
  shell->view = nullptr;
  shell->window = nullptr;
}

void activate(GtkApplication* app, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) return;  // one window only
  const Window& w = shell->options.window;

  WebKitWebContext* context = webkit_web_context_get_default();
  static bool registered = false;
  if (!registered) {
    registered = true;
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
  serving = shell;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), shell);
  shell->content = content;

  WebKitNetworkSession* session = nullptr;
  if (shell->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), shell);
    session = webkit_web_context_get_network_session_for_automation(context);
  }
  GObject* view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", shell->options.automation,
                                        session ? "network-session" : nullptr, session, nullptr));
  shell->view = WEBKIT_WEB_VIEW(view);
  gtk::set_painting(shell->view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), shell);
  g_signal_connect(view, "close", G_CALLBACK(on_close), shell);
  shell->events->attach(shell->view);
  shell->calls->attach(shell->view);
  gtk::attach_drops(GTK_WIDGET(view), shell->events);

  GtkWidget* window = gtk_application_window_new(app);
  shell->window = GTK_WINDOW(window);
  gtk_widget_set_name(window, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  gtk_widget_set_size_request(GTK_WIDGET(view), w.min_width, w.min_height);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), shell);

  load_page(shell);
  gtk_window_present(GTK_WINDOW(window));
}

// ---- signals ----

// SIGTERM, SIGINT and SIGHUP end the event loop as closing the window does,
// so that the caller still ends a running job properly; the status is 128
// plus the signal's number, as a shell reports an end by that signal.
struct Ending {
  Shell* shell;
  int signal;
};

gboolean on_signal(gpointer data) {
  auto* e = static_cast<Ending*>(data);
  e->shell->status = 128 + e->signal;
  g_application_quit(G_APPLICATION(e->shell->app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<int> run(Options options) {
  if (!gtk_init_check()) return fail("cannot open the display");
  Shell shell;
  shell.options = std::move(options);
  shell.app = gtk_application_new(shell.options.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  if (!shell.app) return fail("cannot create the application {}", shell.options.app_id);
  shell.events = std::make_shared<gtk::Events>([&shell](int code) {
    shell.status = code;
    g_application_quit(G_APPLICATION(shell.app));
  });
  install_icon();
  g_signal_connect(shell.app, "activate", G_CALLBACK(activate), &shell);
  Ending endings[] = {{&shell, SIGTERM}, {&shell, SIGINT}, {&shell, SIGHUP}};
  std::vector<guint> sources;
  for (Ending& e : endings) sources.push_back(g_unix_signal_add(e.signal, on_signal, &e));
  int status = g_application_run(G_APPLICATION(shell.app), 0, nullptr);
  for (guint id : sources) g_source_remove(id);
  if (shell.window) gtk_window_destroy(shell.window);  // ended by exit(): the window still stands
  shell.events->detach();
  shell.calls->detach();
  serving = nullptr;
  g_object_unref(shell.app);
  return status ? status : shell.status;
}

}  // namespace platform::shell
