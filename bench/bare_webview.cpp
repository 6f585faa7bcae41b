// The floor under the program's start-up figure: a bare GTK window with one web view that loads a
// one-line page from the same custom scheme the program serves its pages from (app://ui/), with
// the same secure/CORS registration and the same script message handler. Nothing else of the
// program is here: no core, no workspace, no embedded table.
//
// It reports the same marks as the program (milliseconds since the process started, read the
// same way): the window shown, the page loaded and the page's first script run (the script's
// message reaching this process). Once the last mark is in it prints one line on stdout and ends:
//   bare-webview-marks {"windowShownMs":..,"pageLoadedMs":..,"firstScriptMs":..}
// It ends with status 1 and no marks line when the page cannot load. Single-threaded (GTK main).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>

#include "host/process_age.h"

namespace {

constexpr const char kPage[] =
    "<!doctype html><script>webkit.messageHandlers.bw.postMessage('ready')</script>";

struct Marks {
  std::optional<double> windowShown, pageLoaded, firstScript;
  int status = 0;
};

double orMinusOne(const std::optional<double>& ms) { return ms.value_or(-1); }

void finishIfDone(Marks& marks) {
  if (!marks.pageLoaded || !marks.firstScript) return;
  std::printf(
      "bare-webview-marks {\"windowShownMs\":%.1f,\"pageLoadedMs\":%.1f,\"firstScriptMs\":%.1f}\n",
      orMinusOne(marks.windowShown), orMinusOne(marks.pageLoaded), orMinusOne(marks.firstScript));
  std::fflush(stdout);
  gtk_main_quit();
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Marks marks;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "app", &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bw", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bw",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* m = static_cast<Marks*>(data);
                     if (!m->firstScript) m->firstScript = bw::host::processAgeMs();
                     JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     finishIfDone(*m);
                     return TRUE;
                   }),
                   &marks);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* m = static_cast<Marks*>(data);
                     if (event == WEBKIT_LOAD_FINISHED && !m->pageLoaded) {
                       m->pageLoaded = bw::host::processAgeMs();
                       finishIfDone(*m);
                     }
                   }),
                   &marks);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer data) -> gboolean {
                     std::fprintf(stderr, "bare_webview: %s did not load: %s\n", uri,
                                  error->message);
                     static_cast<Marks*>(data)->status = 1;
                     gtk_main_quit();
                     return TRUE;
                   }),
                   &marks);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The same order as the program: the load starts, then the window is shown.
  webkit_web_view_load_uri(view, "app://ui/index.html");
  gtk_widget_show_all(window);
  marks.windowShown = bw::host::processAgeMs();

  gtk_main();
  g_object_unref(context);
  return marks.status;
}
