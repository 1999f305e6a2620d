// The floor of the start-up benchmark: the least a WebKitGTK window can do to show a page that
// calls one command. A GTK 3 window of the launcher's size holds one web view; the view loads a
// one-line page from a custom scheme (the launcher serves its page from one too), the page's
// script calls `app_info` through a script message handler at once, and this side answers it.
// The page offers the call as `window.__VORN_IPC__.invoke`, sending the same message (a JSON text
// with a secret, a kind, a name and arguments) and taking the same answer ({ok, value}) as the
// launcher's page, so the benchmark can drive both pages' round trip with one script.
// Prints, on stdout, the CLOCK_MONOTONIC time in nanoseconds at which the first answer was handed
// to WebKit, so a driver that noted the time before exec can take the difference.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/core.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

constexpr const char* kSecret = "bare-page-secret";

constexpr const char* kPage =
    "<!doctype html><title>bare</title><script>"
    "const channel = window.webkit.messageHandlers.bench;"
    "window.__VORN_IPC__ = Object.freeze({ invoke: (cmd, args) => channel.postMessage("
    "'{\"secret\":\"bare-page-secret\",\"kind\":\"invoke\",\"name\":' + JSON.stringify(String(cmd)) +"
    "',\"args\":' + (args === undefined ? '{}' : JSON.stringify(args)) + '}')"
    ".then(answer => answer.ok ? answer.value : Promise.reject(answer.value)) });"
    "window.__VORN_IPC__.invoke('app_info').then(info => { document.body.textContent = info.version; });"
    "</script><body></body>";

// The fields of the launcher's own answer, with values of the same kind.
constexpr const char* kAppInfo =
    R"({"version":"0.1.0","mock":true,"dev_tools":true,"domain":"vorn.example","web_base":"https://vorn.example",)"
    R"("platform":"linux","ms_configured":false,"updater_configured":true,"release_key_configured":true,)"
    R"("start_minimized":false})";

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

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::string out;
    if (jsc_value_is_string(member)) {
        char* text = jsc_value_to_string(member);
        out = text;
        g_free(text);
    }
    g_object_unref(member);
    return out;
}

// Reads the message as the launcher does (a JSON text whose secret must match) and answers in its
// envelope, the value made from JSON text.
gboolean answer_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCContext* context = jsc_value_get_context(value);
    std::string name;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        JSCValue* message = jsc_value_new_from_json(context, text);
        g_free(text);
        if (message != nullptr && jsc_value_is_object(message) && string_property(message, "secret") == kSecret) {
            name = string_property(message, "name");
        }
        if (message != nullptr) g_object_unref(message);
    }
    if (name != "app_info") {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    JSCValue* info = jsc_value_new_from_json(context, kAppInfo);
    JSCValue* ok = jsc_value_new_boolean(context, TRUE);
    JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(envelope, "ok", ok);
    jsc_value_object_set_property(envelope, "value", info);
    webkit_script_message_reply_return_value(reply, envelope);
    const long long answered = monotonic_ns();
    g_object_unref(envelope);
    g_object_unref(ok);
    g_object_unref(info);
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
