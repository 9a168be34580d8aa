// foldmix-bench-minimal-view PAGE_DIR: the start-up peer. A plain GTK window
// of the installer's size holding one WebKitGTK web view that loads the same
// built page from PAGE_DIR under the same scheme, with a stub in place of the
// backend bridge. Prints "first log line" when the page sends its first log
// line (a write_log call), as the installer would write it to its log.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Answers the page's start-up calls as an installer without Illustrator and
// without the extension would; write_log goes to the "benchlog" handler.
constexpr const char* kStubBridge = R"JS(
(function () {
  function Channel(onmessage) { this.onmessage = onmessage; }
  var answers = { detect_illustrator: [], get_plugin_status: { installed: false, version: null } };
  window.__FOLDMIX__ = {
    Channel: Channel,
    invoke: function (cmd, args) {
      if (cmd === "write_log") {
        window.webkit.messageHandlers.benchlog.postMessage(String(args && args.message));
        return Promise.resolve(null);
      }
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      return Promise.reject("not available in the start-up peer");
    }
  };
})();
)JS";

std::string page_dir;
bool logged = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((page_dir + path).c_str(), &contents, &length, &error)) {
    if (error == nullptr) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  const std::string name = path.substr(path.rfind('/') + 1);
  const char* mime_text = name.ends_with(".js") ? "text/javascript" : name.ends_with(".css") ? "text/css" : mime;
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_text);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

void on_log(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (logged) return;
  logged = true;
  std::printf("first log line\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: foldmix-bench-minimal-view PAGE_DIR\n");
    return 2;
  }
  page_dir = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "foldmix", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "foldmix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "foldmix");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::benchlog", G_CALLBACK(on_log), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "benchlog");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 375, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "foldmix://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
