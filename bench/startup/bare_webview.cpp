// The floor of the start-up benchmark: the least a WebKitGTK window can do to show a page that
// calls one command. A GTK 3 window of the launcher's size holds one web view; the view loads a
// one-line page from a custom scheme (the launcher serves its page from one too), the page's
// script posts a message through a script message handler at once, and this side answers it.
// Prints, on stdout, the CLOCK_MONOTONIC time in nanoseconds at which the answer was handed to
// WebKit, so a driver that noted the time before exec can take the difference.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/core.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

constexpr const char* kPage =
    "<!doctype html><title>bare</title><script>"
    "window.webkit.messageHandlers.bench.postMessage('app_info')"
    ".then(v => { document.body.textContent = v; });"
    "</script><body></body>";

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
    webkit_uri_scheme_request_finish(request, body, -1, "text/html");
    g_object_unref(body);
}

gboolean answer_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"name\":\"bare\"}");
    webkit_script_message_reply_return_value(reply, answer);
    const long long answered = monotonic_ns();
    g_object_unref(answer);
    static bool printed = false;
    if (!printed) {
        printed = true;
        fmt::print("answered_ns {}\n", answered);
        std::fflush(stdout);
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", serve_page, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer_command), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare webview");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");

    gtk_main();
    return 0;
}
