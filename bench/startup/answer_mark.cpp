// Preloaded (LD_PRELOAD) into a program under test so that the benchmark sees, from outside and
// without any hook in the program, when the native side first answers a page's command: every
// answer to a script message goes through one of WebKit's two reply functions, so this library
// stands in front of both, forwards the call, and writes the CLOCK_MONOTONIC time of the first
// answer (nanoseconds) to the file named by STARTUP_BENCH_MARK_FILE.
//
// With STARTUP_BENCH_ROUNDTRIP_FILE set it also measures the page's round trip once the driver
// asks for it (by creating that file's name with ".go" appended): it finds the program's web view
// among its windows and runs a script in the page that calls `app_info` through the page's
// `window.__VORN_IPC__.invoke`, first one call at a time, then many in flight, timing each pass
// from here. The result goes to the file as one JSON object.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/core.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr guint kGoPollMs = 20;
constexpr int kDefaultCalls = 10'000;
constexpr std::array<int, 2> kInFlight = {1, 64};

// Counts only answers that look like the launcher's application information, so a pass of
// refusals cannot pass for a fast one.
constexpr const char* kRoundTripScript = R"JS(
const ipc = window.__VORN_IPC__;
let answered = 0;
const call = async () => {
  const info = await ipc.invoke("app_info");
  if (info !== null && typeof info === "object" && typeof info.version === "string") answered++;
};
let started = 0;
const lane = async () => {
  while (started < calls) {
    started++;
    await call();
  }
};
await Promise.all(Array.from({ length: inFlight }, lane));
return answered;
)JS";

std::atomic<bool> g_marked{false};

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

void write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// One measurement of the round trip: the passes run one after another on the main loop.
struct RoundTrip {
    std::string result_path;
    WebKitWebView* web_view = nullptr;
    int calls = kDefaultCalls;
    std::size_t pass = 0;
    long long pass_started = 0;
    std::string results;

    void finish(const std::string& error) {
        const std::string text =
            error.empty() ? fmt::format("{{\"calls\":{},\"passes\":[{}]}}\n", calls, results)
                          : fmt::format("{{\"error\":\"{}\"}}\n", error);
        write_file(result_path.c_str(), text);
        delete this;
    }

    void start_pass() {
        if (pass == kInFlight.size()) {
            finish({});
            return;
        }
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "calls", "i", calls);
        g_variant_dict_insert(&arguments, "inFlight", "i", kInFlight[pass]);
        pass_started = monotonic_ns();
        webkit_web_view_call_async_javascript_function(web_view, kRoundTripScript, -1,
                                                       g_variant_dict_end(&arguments), nullptr, nullptr,
                                                       nullptr, pass_done, this);
    }

    static void pass_done(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<RoundTrip*>(data);
        const long long elapsed = monotonic_ns() - self->pass_started;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
            std::string message = error ? error->message : "no result";
            if (error) g_error_free(error);
            for (char& c : message) {
                if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = ' ';
            }
            self->finish(message);
            return;
        }
        const int answered = jsc_value_is_number(value) ? jsc_value_to_int32(value) : -1;
        g_object_unref(value);
        self->results += fmt::format("{}{{\"in_flight\":{},\"answered\":{},\"ns\":{}}}", self->pass ? "," : "",
                                     kInFlight[self->pass], answered, elapsed);
        ++self->pass;
        self->start_pass();
    }
};

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
        found = find_web_view(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
}

WebKitWebView* program_web_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr && found == nullptr; window = window->next) {
        found = find_web_view(GTK_WIDGET(window->data));
    }
    g_list_free(windows);
    return found;
}

gboolean poll_for_go(gpointer) {
    const char* path = std::getenv("STARTUP_BENCH_ROUNDTRIP_FILE");
    const std::string go = fmt::format("{}.go", path);
    if (::access(go.c_str(), F_OK) != 0) return G_SOURCE_CONTINUE;
    auto* round_trip = new RoundTrip;
    round_trip->result_path = path;
    if (const char* calls = std::getenv("STARTUP_BENCH_ROUNDTRIP_CALLS"); calls != nullptr && std::atoi(calls) > 0) {
        round_trip->calls = std::atoi(calls);
    }
    round_trip->web_view = program_web_view();
    if (round_trip->web_view == nullptr) {
        round_trip->finish("no web view among the program's windows");
    } else {
        round_trip->start_pass();
    }
    return G_SOURCE_REMOVE;
}

void mark_first_answer() {
    if (g_marked.exchange(true)) return;
    const long long answered = monotonic_ns();
    if (const char* path = std::getenv("STARTUP_BENCH_MARK_FILE")) write_file(path, fmt::format("{}\n", answered));
    if (std::getenv("STARTUP_BENCH_ROUNDTRIP_FILE") != nullptr) g_timeout_add(kGoPollMs, poll_for_go, nullptr);
}

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// WebKit's helper processes inherit the environment; they never answer a command, and the
// memory figure should not carry this library in them.
[[gnu::constructor]] void keep_out_of_children() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

[[gnu::visibility("default")]] void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply,
                                                                              JSCValue* value) {
    using Fn = void (*)(WebKitScriptMessageReply*, JSCValue*);
    static const Fn next = next_symbol<Fn>("webkit_script_message_reply_return_value");
    next(reply, value);
    mark_first_answer();
}

[[gnu::visibility("default")]] void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply,
                                                                                      const char* message) {
    using Fn = void (*)(WebKitScriptMessageReply*, const char*);
    static const Fn next = next_symbol<Fn>("webkit_script_message_reply_return_error_message");
    next(reply, message);
    mark_first_answer();
}
}
