#include "platform/linux/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/tray_state.h"
#include "platform/linux/embedded_pixbuf.h"
#include "platform/linux/file_drop.h"
#include "platform/linux/main_context.h"
#include "platform/linux/page_bridge.h"
#include "platform/linux/page_process_end.h"
#include "platform/linux/page_recovery.h"
#include "platform/linux/page_scheme.h"
#include "platform/linux/program_restart.h"
#include "platform/linux/status_notifier_item.h"
#include "platform/linux/web_view_settings.h"
#include "platform/linux/window_cover.h"

namespace vorn {

namespace {

constexpr std::string_view kLogoPath = "/logo-256.png";
constexpr int kSetupFailedExitCode = 1;
constexpr int kRestartFailedExitCode = 1;
constexpr int kCannotRunExitCode = 1;
constexpr std::string_view kCannotRunMessage = "error while running the Vorn launcher";
constexpr std::chrono::milliseconds kBusQueryTimeout{2000};
// How long a thread other than the main one waits for the main loop to answer a question.
constexpr std::chrono::milliseconds kMainThreadPatience{5000};
// How long the cover waits for the view to draw once the page has reported its frame. The nudge of
// the view's colour makes the page's process draw one, so only a process that draws nothing at all
// meets this; the window is then uncovered rather than left blank for good.
constexpr std::chrono::milliseconds kViewDrawPatience{5000};
// How long a quit waits for the page's process to be gone once WebKit has ended it.
constexpr std::chrono::milliseconds kPageEndPatience{5000};
// The step by which the view's own colour, under the page, changes to make the page draw again.
constexpr double kColourStep = 1.0 / 255.0;
// The dialog shown when the page stopped again soon after it was loaded again.
constexpr const char* kPageStoppedTitle = "The launcher's window stopped working";
constexpr const char* kPageStoppedDetail =
    "Its page stopped twice within a short time. Reload it to try again, or quit Vorn.";
constexpr const char* kReloadLabel = "_Reload";
constexpr const char* kQuitLabel = "_Quit";
enum PageStoppedResponse : gint { kReloadResponse = 1, kQuitResponse = 2 };

void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

// What SIGTERM and SIGHUP do while no GLib source takes them.
void set_end_signals(sighandler_t action) {
    ::signal(SIGTERM, action);
    ::signal(SIGHUP, action);
}

// Whether a running launcher already holds the application's name on `bus`: a second start only
// hands its arguments over and needs no display of its own.
bool primary_is_running(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", std::string(kAppIdentifier).c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(kBusQueryTimeout.count()), nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

std::string display_failure() {
    const char* name = g_getenv("DISPLAY");
    return name != nullptr && *name != '\0' ? fmt::format("cannot open display {}", name) : "cannot open display";
}

GdkRGBA to_gdk(const Rgba& c) {
    constexpr double kChannelMax = 255.0;
    return {c.red / kChannelMax, c.green / kChannelMax, c.blue / kChannelMax, c.alpha / kChannelMax};
}

// The mouse press that a page's "start dragging" follows: the page asks only after the press
// has travelled through it, when GTK no longer has the event at hand.
struct LastPress {
    bool known = false;
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

class GtkShell final : public Shell {
public:
    GtkShell(ShellHandlers handlers, GtkShellOptions options)
        : handlers_(std::move(handlers)),
          options_(std::move(options)),
          page_url_(options_.page_url.value_or(std::string(kEmbeddedPageUrl))) {}

    int run(int argc, char** argv);

    void emit(std::string_view event, const OrderedJson& payload) override {
        invoke_on_main([this, event = std::string(event), payload] {
            if (bridge_) bridge_->emit(event, payload);
        });
    }

    void show_window() override {
        with_window([](GtkWindow* w) {
            gtk_widget_show(GTK_WIDGET(w));
            gtk_window_present(w);
        });
        invoke_on_main([this] { follow_window_with_question(true); });
    }

    void hide_window() override {
        with_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    }

    void minimize_window() override { with_window(gtk_window_iconify); }
    void unminimize_window() override { with_window(gtk_window_deiconify); }

    void focus_window() override {
        with_window([this](GtkWindow* w) {
            gtk_window_present_with_time(w, GDK_CURRENT_TIME);
            if (web_view_) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
        });
        invoke_on_main([this] { follow_window_with_question(true); });
    }

    std::optional<bool> window_visible() override {
        auto answer = call_on_main<std::optional<bool>>(
            [this]() -> std::optional<bool> {
                if (!window_) return std::nullopt;
                return gtk_widget_get_visible(window_) != FALSE;
            },
            kMainThreadPatience);
        return answer.value_or(std::nullopt);
    }

    std::optional<bool> window_minimized() override {
        auto answer = call_on_main<std::optional<bool>>(
            [this]() -> std::optional<bool> {
                if (!window_) return std::nullopt;
                GdkWindow* surface = gtk_widget_get_window(window_);
                if (surface == nullptr) return std::nullopt;
                return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
            },
            kMainThreadPatience);
        return answer.value_or(std::nullopt);
    }

    std::optional<bool> window_focused() override {
        auto answer = call_on_main<std::optional<bool>>(
            [this]() -> std::optional<bool> {
                if (!window_) return std::nullopt;
                return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE || focus_with_own_popup_;
            },
            kMainThreadPatience);
        return answer.value_or(std::nullopt);
    }

    Result<void> create_tray() override {
        auto made = call_on_main<Result<void>>([this] { return make_tray(); }, kMainThreadPatience);
        if (!made) return fail(AppError::internal("The tray icon could not be made: the main loop did not answer"));
        return *made;
    }

    bool tray_shown() override {
        auto answer = call_on_main<bool>([this] { return tray_ && tray_->shown(); }, kMainThreadPatience);
        return answer.value_or(false);
    }

    void quit(int exit_code) override {
        invoke_on_main([this, exit_code] {
            exit_code_ = exit_code;
            if (app_) g_application_quit(G_APPLICATION(app_));
        });
    }

    void restart() override {
        invoke_on_main([this] {
            restart_requested_ = true;
            exit_code_ = kRestartFailedExitCode;  // what remains if the new start cannot be made
            if (app_) g_application_quit(G_APPLICATION(app_));
        });
    }

    void post(std::function<void()> work) override { queue_on_main(std::move(work)); }

    void run_page_script(std::string script) {
        invoke_on_main([this, script = std::move(script)]() mutable {
            if (bridge_) bridge_->run_script(std::move(script));
        });
    }

private:
    template <typename Op>
    void with_window(Op op) {
        invoke_on_main([this, op] {
            if (window_) op(GTK_WINDOW(window_));
        });
    }

    void start_primary();
    void build_window();
    Result<void> make_tray();
    void run_shell_op(const std::string& op, BridgeReply reply);
    void forget_window();
    int start_again(int argc, char** argv);

    bool put_away() const;
    void page_drew_frame();
    void uncover();
    void stop_uncovering();
    void nudge_view_colour();
    void show_cover();

    std::vector<ChildStamp> end_page();
    void page_process_ended(WebKitWebProcessTerminationReason reason);
    void load_page_again();
    bool window_on_screen() const;
    void follow_window_with_question(bool raise);
    void make_page_stopped_dialog();
    void close_page_stopped_dialog();

    static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data);
    static gboolean on_end_signal(gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
    static void on_shown_or_hidden(GtkWidget*, gpointer data);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer data);
    static gboolean on_view_has_drawn(gpointer data);
    static gboolean on_view_draw_overdue(gpointer data);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    static void on_page_stopped_response(GtkDialog*, gint response, gpointer data);

    ShellHandlers handlers_;
    GtkShellOptions options_;
    std::string page_url_;
    GtkApplication* app_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    // Over the web view from the start until the page's first frame, and again while the view may
    // still show a frame from before the window went away.
    GtkWidget* cover_ = nullptr;
    GdkRGBA background_{};
    // The page has reported a frame drawn since the window came back; the cover goes once the view
    // has drawn since.
    bool frame_reported_ = false;
    guint uncover_source_ = 0;
    guint view_draw_overdue_source_ = 0;
    bool view_colour_nudged_ = false;
    // The window has been on screen once: hidden after that, the user (or a game) put it away.
    bool shown_before_ = false;
    GdkPixbuf* logo_ = nullptr;
    std::unique_ptr<PageBridge> bridge_;
    std::unique_ptr<FileDropWatch> file_drop_;
    std::unique_ptr<StatusNotifierItem> tray_;
    LastPress last_press_;
    PageRecovery page_recovery_;
    GtkWidget* page_stopped_dialog_ = nullptr;
    // The page's own popup (the list of a select element) has the keyboard and pointer: the window
    // counts as focused, since the user is still working in it, and getting the focus back from the
    // popup is no return to the window.
    bool focus_with_own_popup_ = false;
    bool started_ = false;
    // The application has ended: the page's process goes with it, and is not loaded again.
    bool ending_ = false;
    int exit_code_ = 0;
    bool restart_requested_ = false;
    std::optional<std::filesystem::path> program_;
};

int GtkShell::run(int argc, char** argv) {
    // Before the window's web processes start: any child already here is the earlier image's.
    reap_children_of_earlier_image();
    program_ = current_program_file();
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        // Without a session bus there is no one to hand a second start to; run on regardless.
        log_line(fmt::format("no session bus ({}); a second start will not find this one", error->message));
        g_error_free(error);
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    // GTK would end the process itself, with a warning of its own, once the application starts.
    const bool can_show = gtk_init_check(nullptr, nullptr) != FALSE || (bus != nullptr && primary_is_running(bus));
    if (bus != nullptr) g_object_unref(bus);
    if (!can_show) {
        std::fprintf(stderr, "%s: %s\n", std::string(kCannotRunMessage).c_str(), display_failure().c_str());
        return kCannotRunExitCode;
    }

    app_ = gtk_application_new(std::string(kAppIdentifier).c_str(), flags);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    // GLib takes these signals in a handler of its own and hands them to the main loop, where the
    // quit may do anything a Quit does.
    const guint end_signal_sources[] = {g_unix_signal_add(SIGTERM, on_end_signal, this),
                                        g_unix_signal_add(SIGHUP, on_end_signal, this)};
    int status = g_application_run(G_APPLICATION(app_), argc, argv);
    for (guint source : end_signal_sources) g_source_remove(source);
    // GLib gives the signals back to their default as their sources go, but the end is under way: a
    // later SIGTERM or SIGHUP (a logout sends both) must not cut off what it still does, the page's
    // exit and, after this, a data-folder move that removes its half copy.
    set_end_signals(SIG_IGN);

    const std::vector<ChildStamp> pages = end_page();
    if (window_) gtk_widget_destroy(window_);
    tray_.reset();
    // Off the screen now, not when the connection to the display is next flushed: what the end
    // still does (the page's exit, a data-folder move that removes its half copy) may take seconds,
    // and the main loop may not turn again before the process ends.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    if (logo_) g_object_unref(logo_);
    logo_ = nullptr;
    g_object_unref(app_);
    app_ = nullptr;
    const bool pages_ended = wait_until_ended(pages, kPageEndPatience, [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
    if (!pages_ended) log_line("the page's process did not end in time; ending without it");
    if (restart_requested_) return start_again(argc, argv);
    // A second start's status is the one the running launcher answered with.
    return started_ ? exit_code_ : status;
}

// The application has let go of its name on the session bus (released when it was freed); the
// bus must have that message before the new start asks for the name, or the new start would
// take itself for a second start and hand its arguments to us.
int GtkShell::start_again(int argc, char** argv) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (!program_) {
        log_line("restart failed: the program file is unknown");
        return kRestartFailedExitCode;
    }
    // The new start takes the signals as any start does.
    set_end_signals(SIG_DFL);
    std::string failure = exec_program(*program_, restart_arguments(std::vector<std::string>(argv, argv + argc)));
    set_end_signals(SIG_IGN);
    log_line(fmt::format("restart failed: {}", failure));
    return kRestartFailedExitCode;
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    if (!g_application_command_line_get_is_remote(command_line)) {
        if (!self.started_) self.start_primary();
        return self.exit_code_;
    }
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (gint i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (self.handlers_.on_second_instance) self.handlers_.on_second_instance(args);
    return 0;
}

// A desktop's logout (SIGHUP, then SIGTERM) and a service manager's stop end the launcher as the
// tray's Quit does, so that what a Quit notes down for the next start is noted down then too.
gboolean GtkShell::on_end_signal(gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    log_line("asked to end by a signal; quitting");
    if (self.started_ && self.handlers_.on_end_asked) {
        self.handlers_.on_end_asked();
    } else {
        self.quit(0);
    }
    return G_SOURCE_CONTINUE;
}

void GtkShell::start_primary() {
    started_ = true;
    build_window();
    if (handlers_.setup) {
        auto ready = handlers_.setup(*this);
        if (!ready) {
            std::fprintf(stderr, "%s\n", app_error_message(ready.error()).c_str());
            exit_code_ = kSetupFailedExitCode;
            g_application_quit(G_APPLICATION(app_));
            return;
        }
    }
    // A start on a busy machine takes many seconds before the page draws anything: the window,
    // whoever shows it, opens on the launcher's loading view rather than an empty window. It is put
    // up while the window is still hidden, so that the window's first frame has it; the setup has
    // read the settings by now, so it speaks the page's language.
    show_cover();
    // The page loads only now, so that no call reaches the core before its setup is done.
    webkit_web_view_load_uri(web_view_, page_url_.c_str());
}

void GtkShell::build_window() {
    const WindowConfig& config = kMainWindow;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_application_add_window(app_, window);
    gtk_window_set_title(window, std::string(config.title).c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_decorated(window, config.decorated);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.keep_above);
    gtk_window_set_keep_below(window, config.keep_below);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus_on_map);
    gtk_window_set_accept_focus(window, config.accept_focus);

    const GdkRGBA background = to_gdk(config.background);
    background_ = background;
    GtkCssProvider* css = gtk_css_provider_new();
    gchar* colour = gdk_rgba_to_string(&background);
    gtk_css_provider_load_from_data(css, fmt::format("window {{ background-color: {}; }}", colour).c_str(), -1, nullptr);
    g_free(colour);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    if (auto logo = load_embedded_pixbuf(kLogoPath)) {
        logo_ = *logo;
        gtk_window_set_icon(window, logo_);
    } else {
        log_line(fmt::format("no window icon: {}", app_error_message(logo.error())));
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    register_page_scheme(context);
    WebKitSettings* settings = make_web_view_settings(options_.dev_tools);
    // WebKitGTK binds no zoom keys of its own, so with none added here the page stays at 100 %.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                             "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    webkit_web_view_set_background_color(web_view_, &background);
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(web_view_));
    cover_ = make_window_cover(logo_);
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), cover_);
    gtk_container_add(GTK_CONTAINER(window_), layers);
    gtk_widget_show(GTK_WIDGET(web_view_));
    gtk_widget_show(layers);

    bridge_ = std::make_unique<PageBridge>(
        web_view_, page_url_,
        PageBridgeHandlers{
            .on_call = handlers_.on_call,
            .on_shell_op = [this](const std::string& op, const Json&, BridgeReply reply) {
                run_shell_op(op, std::move(reply));
            },
            .on_frame_drawn = [this] { page_drew_frame(); },
        });
    if (config.file_drop) {
        file_drop_ = std::make_unique<FileDropWatch>(
            GTK_WIDGET(web_view_), [this](const std::vector<std::string>& paths, bool hovering) {
                if (bridge_) bridge_->report_file_drop(paths, hovering);
            });
    }

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "show", G_CALLBACK(on_shown_or_hidden), this);
    g_signal_connect(window_, "hide", G_CALLBACK(on_shown_or_hidden), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect_after(web_view_, "draw", G_CALLBACK(on_view_drawn), this);
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

Result<void> GtkShell::make_tray() {
    if (tray_) return {};
    GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
    if (!bus) {
        log_line("no session bus; running without a tray icon");
        return {};
    }
    auto item = StatusNotifierItem::create(bus,
                                           TrayHandlers{
                                               .activate = handlers_.on_tray_activate,
                                               .open = handlers_.on_tray_open,
                                               .quit = handlers_.on_tray_quit,
                                               .shown_changed = [this](bool shown) { emit_tray_changed(*this, shown); },
                                           },
                                           logo_);
    if (!item) return fail(item.error());
    tray_ = std::move(*item);
    return {};
}

void GtkShell::run_shell_op(const std::string& op, BridgeReply reply) {
    constexpr std::string_view kNull = "null";
    GtkWindow* window = window_ ? GTK_WINDOW(window_) : nullptr;
    if (op.starts_with("event.")) {
        // Every event already reaches the page's one handler; choosing by name is the page's part.
        reply(true, std::string(kNull));
        return;
    }
    if (!window) {
        reply(false, Json("The window is gone").dump());
        return;
    }
    if (op == "window.is_maximized") {
        reply(true, gtk_window_is_maximized(window) ? "true" : "false");
        return;
    }
    // Answer first: closing may take the page with it.
    reply(true, std::string(kNull));
    if (op == "window.close") {
        gtk_window_close(window);
    } else if (op == "window.toggle_maximize" || op == "window.internal_toggle_maximize") {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
    } else if (op == "window.minimize") {
        gtk_window_iconify(window);
    } else if (op == "window.set_focus") {
        if (!put_away()) focus_window();
    } else if (op == "window.show") {
        if (!put_away()) gtk_widget_show(window_);
    } else if (op == "window.start_dragging" && last_press_.known) {
        gtk_window_begin_move_drag(window, static_cast<gint>(last_press_.button), static_cast<gint>(last_press_.x_root),
                                   static_cast<gint>(last_press_.y_root), last_press_.time);
    }
}

void GtkShell::forget_window() {
    stop_uncovering();
    file_drop_.reset();
    bridge_.reset();
    web_view_ = nullptr;
    cover_ = nullptr;
    window_ = nullptr;
}

// The page shows the window at its start, once its first frame is ready. A start that comes late
// (a slow machine, after the launcher's own showing) finds the window where the user may already
// have put it, in the tray; only the user's ways and the launcher's own events bring it back from
// there.
bool GtkShell::put_away() const { return shown_before_ && window_ && !gtk_widget_get_visible(window_); }

// The page's report says that its frame is drawn, not that the view shows it: the view takes the
// frame from the page's process at its first draw after the frame's rendering is done, which may
// come after the report, and until then it shows what it showed last - after a return from the
// tray, the frame from before. So the cover goes with the view's first draw after the report.
// A page that did not change while the window was away may draw no new frame, and the view would
// then not draw again: its own colour, which the page covers wherever it paints, changes by a step
// no one sees, which makes the page's process draw one.
void GtkShell::page_drew_frame() {
    if (frame_reported_ || !cover_ || !gtk_widget_get_visible(cover_) || !window_on_screen()) return;
    frame_reported_ = true;
    nudge_view_colour();
    view_draw_overdue_source_ =
        g_timeout_add(static_cast<guint>(kViewDrawPatience.count()), on_view_draw_overdue, this);
}

void GtkShell::uncover() {
    stop_uncovering();
    if (cover_ && window_on_screen()) gtk_widget_hide(cover_);
}

void GtkShell::stop_uncovering() {
    frame_reported_ = false;
    if (uncover_source_ != 0) g_source_remove(std::exchange(uncover_source_, 0));
    if (view_draw_overdue_source_ != 0) g_source_remove(std::exchange(view_draw_overdue_source_, 0));
}

void GtkShell::nudge_view_colour() {
    if (!web_view_) return;
    view_colour_nudged_ = !view_colour_nudged_;
    GdkRGBA colour = background_;
    if (view_colour_nudged_) colour.blue = colour.blue >= kColourStep ? colour.blue - kColourStep : kColourStep;
    webkit_web_view_set_background_color(web_view_, &colour);
}

// Runs after the view has painted: the frame it drew is under the cover now, and stays in the view
// for the draw that follows the cover's going. Only a draw of the whole view counts: the cover's
// turning ring has the view drawn again under its own small patch many times a second, and such
// a draw may still show the frame from before.
gboolean GtkShell::on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    const bool whole =
        right - left >= gtk_widget_get_allocated_width(view) && bottom - top >= gtk_widget_get_allocated_height(view);
    if (whole && self.frame_reported_ && self.uncover_source_ == 0) {
        self.uncover_source_ = g_idle_add(on_view_has_drawn, data);
    }
    return FALSE;
}

gboolean GtkShell::on_view_has_drawn(gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    self.uncover_source_ = 0;  // ends by its answer
    self.uncover();
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_view_draw_overdue(gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    self.view_draw_overdue_source_ = 0;  // ends by its answer
    log_line("the view drew nothing after the page's frame; uncovering the window regardless");
    self.uncover();
    return G_SOURCE_REMOVE;
}

// The cover speaks the page's language: the page is not there to be asked, the setting is.
void GtkShell::show_cover() {
    if (!cover_) return;
    const std::string language = options_.page_language ? options_.page_language() : std::string("system");
    const char* locale = std::setlocale(LC_MESSAGES, nullptr);
    set_window_cover_texts(cover_, cover_texts(language, locale != nullptr ? locale : ""));
    gtk_widget_show(cover_);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    if (self.handlers_.on_close_requested && self.handlers_.on_close_requested()) return TRUE;
    // The window closes; being the application's only window, its end is the application's.
    self.exit_code_ = 0;
    return FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    if (std::exchange(self.focus_with_own_popup_, false)) return FALSE;
    if (self.handlers_.on_focus_gained) self.handlers_.on_focus_gained();
    return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    // A popup takes the focus by grabbing the pointer; a grab that this process holds is one of
    // the page's popups, opened by the user from inside the window.
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    self.focus_with_own_popup_ = pointer != nullptr && gdk_display_device_is_grabbed(display, pointer) != FALSE;
    return FALSE;
}

// A hidden view draws no frames, and its page may change, end or be loaded again meanwhile: when
// the window comes back, the view is covered until the page has drawn a frame since.
void GtkShell::on_shown_or_hidden(GtkWidget* window, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    self.stop_uncovering();
    if (gtk_widget_get_visible(window)) {
        self.shown_before_ = true;
        if (self.cover_ && gtk_widget_get_visible(self.cover_) && self.bridge_) self.bridge_->ask_for_frame();
    } else {
        self.show_cover();
    }
    self.follow_window_with_question(false);
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        static_cast<GtkShell*>(data)->follow_window_with_question(false);
    }
    return FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) { static_cast<GtkShell*>(data)->forget_window(); }

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    self.last_press_ = {.known = true, .button = event->button, .x_root = event->x_root, .y_root = event->y_root,
                        .time = event->time};
    return FALSE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    // The page never opens windows of its own; outside addresses are opened by commands.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A navigation action does not tell the top frame from the advertising frame, which must be
    // free to load its own pages; the response does. A top-level document from another origin is
    // never taken in, and the page stays.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) && uri &&
            !same_page_origin(self.page_url_, uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    if (!failing_uri || same_page_origin(self.page_url_, failing_uri)) return FALSE;
    // Refused above, or failed on its own: either way no error page replaces ours.
    log_line(fmt::format("refused to navigate the window to {}", failing_uri));
    return TRUE;
}

// The page runs in a process of its own, and the window's title bar is part of the page: once
// that process has ended, nothing in the window answers a click, a key or a close. The page is
// loaded again at once, shown or not; when it keeps ending, the user is asked, so that a way out is
// always there.
void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<GtkShell*>(data)->page_process_ended(reason);
}

// The page's process ends with the launcher, and before it. Left to see the launcher gone by itself,
// it may hang on its way out until WebKit's own watchdog aborts it, which a desktop that collects
// crash reports shows as a crash. WebKit ends it here at once; the quit then waits, a bounded while,
// for it to be gone.
std::vector<ChildStamp> GtkShell::end_page() {
    ending_ = true;
    std::vector<ChildStamp> pages = page_process_children();
    if (web_view_) webkit_web_view_terminate_web_process(web_view_);
    return pages;
}

void GtkShell::page_process_ended(WebKitWebProcessTerminationReason reason) {
    if (ending_) return;
    std::string_view why = "ended";
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            why = "crashed";
            break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            why = "went over its memory limit";
            break;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            why = "was ended by the launcher";
            break;
    }
    if (bridge_) bridge_->page_ended();
    // A frame the ended page reported is not the one the view will show.
    stop_uncovering();
    switch (page_recovery_.page_ended(PageRecovery::Clock::now(), window_on_screen())) {
        case PageEndAction::Reload:
            log_line(fmt::format("the page's process {}; loading the page again", why));
            // A shown window would otherwise stand empty until the new page draws.
            show_cover();
            load_page_again();
            return;
        case PageEndAction::Ask:
            log_line(fmt::format("the page's process {} again soon after the page was loaded again; asking the user",
                                 why));
            follow_window_with_question(true);
            return;
        case PageEndAction::AwaitTheWindow:
            log_line(fmt::format("the page's process {} again soon after the page was loaded again, while the window "
                                 "is put away; asking the user when the window is back",
                                 why));
            return;
    }
}

void GtkShell::load_page_again() {
    if (!web_view_) return;
    if (bridge_) bridge_->page_loading();
    webkit_web_view_load_uri(web_view_, page_url_.c_str());
}

// Shown and not minimised: where the user can see it.
bool GtkShell::window_on_screen() const {
    if (!window_ || !gtk_widget_get_visible(window_)) return false;
    GdkWindow* surface = gtk_widget_get_window(window_);
    return surface == nullptr || (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// The question about a page that keeps ending belongs to its window: it comes up with the window,
// above it, and goes when the window is hidden or minimised (for a game, say), so that it never
// stands alone over the desktop or the game. `raise` puts it back above a window just brought
// to the front.
void GtkShell::follow_window_with_question(bool raise) {
    if (!page_recovery_.question_shows(window_on_screen())) {
        if (page_stopped_dialog_) gtk_widget_hide(page_stopped_dialog_);
        return;
    }
    if (!page_stopped_dialog_) make_page_stopped_dialog();
    if (raise || !gtk_widget_get_visible(page_stopped_dialog_)) gtk_window_present(GTK_WINDOW(page_stopped_dialog_));
}

void GtkShell::make_page_stopped_dialog() {
    page_stopped_dialog_ = gtk_message_dialog_new(
        GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", kPageStoppedTitle);
    GtkDialog* dialog = GTK_DIALOG(page_stopped_dialog_);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kPageStoppedDetail);
    gtk_window_set_title(GTK_WINDOW(dialog), kPageStoppedTitle);
    // The window's own entry in the task bar stands for both.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);
    if (logo_) gtk_window_set_icon(GTK_WINDOW(dialog), logo_);
    gtk_dialog_add_button(dialog, kQuitLabel, kQuitResponse);
    gtk_dialog_add_button(dialog, kReloadLabel, kReloadResponse);
    gtk_dialog_set_default_response(dialog, kReloadResponse);
    g_signal_connect(dialog, "response", G_CALLBACK(on_page_stopped_response), this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &page_stopped_dialog_);
}

void GtkShell::close_page_stopped_dialog() {
    if (page_stopped_dialog_) gtk_widget_destroy(page_stopped_dialog_);
}

void GtkShell::on_page_stopped_response(GtkDialog*, gint response, gpointer data) {
    auto& self = *static_cast<GtkShell*>(data);
    self.close_page_stopped_dialog();
    if (response == kQuitResponse) {
        log_line("quitting, as chosen after the page stopped");
        if (self.handlers_.on_quit_chosen) {
            self.handlers_.on_quit_chosen();
        } else {
            self.quit(0);
        }
        return;
    }
    // Closing the dialog without a choice reloads too: a window without its page has no way out.
    log_line("loading the page again, as chosen after the page stopped");
    self.page_recovery_.reloaded(PageRecovery::Clock::now());
    self.load_page_again();
}

}  // namespace

int run_gtk_shell(int argc, char** argv, ShellHandlers handlers, const GtkShellOptions& options) {
    GtkShell shell(std::move(handlers), options);
    return shell.run(argc, argv);
}

#ifdef VORN_TEST_HOOKS
void run_page_script_for_tests(Shell& shell, std::string script) {
    if (auto* gtk = dynamic_cast<GtkShell*>(&shell)) gtk->run_page_script(std::move(script));
}
#endif

}  // namespace vorn
