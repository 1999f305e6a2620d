// The launcher's core without a window, for tests: the same setup and dispatcher, with window,
// tray and notifications recorded instead of shown. Never installed.
//
//   vorn-host --stdio [--program-dir DIR] [-- launcher arguments...]
//       One JSON message per line in ({"id", "cmd", "args"}) and out (replies {"id", "ok",
//       "value"}, events {"event", "payload"}, records of window and tray operations {"host": name}
//       and of what would have been opened {"host": "open_url" or "open_path", "target": text}).
//       The show of the window carries when it came, {"host": "show_window", "at_ms": N}, and one
//       record {"host": "setup", "began_at_ms": N, "ended_at_ms": N} says when the launcher's setup
//       ran, all in milliseconds of the monotonic clock. At its end the host records
//       "destroy_window" and "remove_tray" before it waits for a data-folder move to stop.
//   vorn-host --serve [--port N] [--program-dir DIR] [-- launcher arguments...]
//       Serves the embedded page on 127.0.0.1 with the same messages over a WebSocket; the first
//       line on standard output is the page's address. Records follow as lines. Ends when its
//       standard input closes.
// SIGTERM and SIGHUP end either as the tray's Quit does, as they end the launcher.
//
// Besides the launcher's commands the host answers "__rig_emit" {event, payload}: it emits that
// event, so that tests can check how the page reacts to the native side; "__rig_keychain_write"
// {entry, text} stores a secret in the host's in-memory credential store as the launcher stores
// it, and "__rig_keychain_entries" answers every raw entry there as one object;
// "__rig_set_session" {access_token, refresh_token} signs the service client in with that session
// as a sign-in would store it; "__rig_tray_host" {present} makes a tray host come or go, and
// "__rig_tray_quit" does what the tray's "Quit Vorn" does; "__rig_tree_in_play" {path} answers
// whether a game's trees, that one among them, are still held in play (until its end is settled,
// after the page heard of it). "--credentials FILE" (a JSON object of entry names and texts) fills
// the credential store before the launcher starts, as a keyring holds what an earlier run stored:
// the start reads it at once, before any call could write it. Test
// builds take "--mock-game-speedup N": the mock game session then plays N times faster; and
// "--no-tray-host": the recorded tray then counts as shown by no tray host, as on a desktop
// without one; and "--between-set-asides PROGRAM": Verify files runs PROGRAM, and waits for it,
// between two entries it sets aside; and "--pause-points PROGRAM": at each pause point the launcher
// runs PROGRAM with the point's name as its argument, and waits for it.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "api/keychain.h"
#include "api/session.h"
#include "app/app_config.h"
#include "app/app_setup.h"
#include "app/window_behaviour.h"
#include "datadir/data_dir_move.h"
#include "fsutil/file_bytes.h"
#include "fsutil/launcher_umask.h"
#include "host/headless_shell.h"
#include "installer/verify_hooks.h"
#include "host/host_credential_store.h"
#include "host/recording_notifier.h"
#include "host/recording_opener.h"
#include "host/reply_message.h"
#include "host/rig_server.h"
#include "installer/install_record.h"
#include "json/json_doc.h"
#include "platform/linux/xdg_autostart.h"
#include "runtime/pause_points.h"
#include "runtime/runtime.h"

namespace {

using namespace vorn;

constexpr auto kDrainTimeout = std::chrono::seconds(60);
constexpr auto kForever = std::chrono::hours(24 * 365);

struct Options {
    enum class Mode { Stdio, Serve } mode = Mode::Stdio;
    std::uint16_t port = 0;
    std::optional<std::filesystem::path> program_dir;
    std::vector<std::string> launcher_args;
    std::optional<std::string> test_ca;
    std::optional<std::string> service_hosts;
    std::uint32_t mock_game_speedup = 1;
    bool tray_host = true;
    std::optional<std::string> between_set_asides;
    std::optional<std::string> pause_points;
    std::optional<std::string> credentials;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    bool mode_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stdio" || arg == "--serve") {
            o.mode = arg == "--stdio" ? Options::Mode::Stdio : Options::Mode::Serve;
            mode_given = true;
        } else if (arg == "--port" && i + 1 < argc) {
            o.port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
        } else if (arg == "--program-dir" && i + 1 < argc) {
            o.program_dir = argv[++i];
        } else if (arg == "--credentials" && i + 1 < argc) {
            o.credentials = argv[++i];
#ifdef VORN_TEST_HOOKS
        } else if (arg == "--test-ca" && i + 1 < argc) {
            o.test_ca = argv[++i];
        } else if (arg == "--service-hosts" && i + 1 < argc) {
            o.service_hosts = argv[++i];
        } else if (arg == "--mock-game-speedup" && i + 1 < argc) {
            o.mock_game_speedup = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else if (arg == "--no-tray-host") {
            o.tray_host = false;
        } else if (arg == "--between-set-asides" && i + 1 < argc) {
            o.between_set_asides = argv[++i];
        } else if (arg == "--pause-points" && i + 1 < argc) {
            o.pause_points = argv[++i];
#endif
        } else if (arg == "--") {
            o.launcher_args.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return std::nullopt;
        }
    }
    if (!mode_given) return std::nullopt;
    return o;
}

class LineWriter {
public:
    void operator()(const std::string& line) {
        std::lock_guard guard(lock_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex lock_;
};

#ifdef VORN_TEST_HOOKS
// Runs `program` with what it writes on standard error, away from the messages on standard output.
void run_and_wait(const std::string& program, const std::string& argument = {}) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char* const argv[] = {const_cast<char*>(program.c_str()),
                          argument.empty() ? nullptr : const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
    ::posix_spawn_file_actions_destroy(&actions);
}
#endif

// Only the host knows these commands: tests use them to make the native side emit an event and
// to prepare and inspect the secrets the launcher keeps.
void add_rig_commands(Dispatcher& dispatcher, HostCredentialStore& credentials, HeadlessShell& shell) {
    dispatcher.add_immediate("__rig_emit", [](AppState& st, const CommandArgs& args) -> CommandResult {
        auto event = args.text("event");
        if (!event) return reject(event.error());
        auto payload = args.record<Json>("payload");
        st.shell->emit(*event, payload ? *payload : Json(nullptr));
        return OrderedJson(nullptr);
    });
    dispatcher.add_immediate("__rig_keychain_write", [&credentials](AppState&, const CommandArgs& args) -> CommandResult {
        auto entry = args.text("entry");
        if (!entry) return reject(entry.error());
        auto text = args.text("text");
        if (!text) return reject(text.error());
        return answer(keychain_write(&credentials, *entry, *text));
    });
    dispatcher.add_immediate("__rig_keychain_entries", [&credentials](AppState&, const CommandArgs&) -> CommandResult {
        OrderedJson out = OrderedJson::object();
        for (const auto& [name, text] : credentials.entries()) out[name] = text;
        return out;
    });
    dispatcher.add_immediate("__rig_tray_host", [&shell](AppState&, const CommandArgs& args) -> CommandResult {
        auto present = args.boolean("present");
        if (!present) return reject(present.error());
        shell.set_tray_host(*present);
        return OrderedJson(nullptr);
    });
    dispatcher.add_immediate("__rig_tray_quit", [](AppState& st, const CommandArgs&) -> CommandResult {
        quit_launcher(*st.shell);
        return OrderedJson(nullptr);
    });
    dispatcher.add_immediate("__rig_tree_in_play", [](AppState&, const CommandArgs& args) -> CommandResult {
        auto path = args.text("path");
        if (!path) return reject(path.error());
        return OrderedJson(tree_in_play(std::filesystem::path(*path)));
    });
    dispatcher.add_task("__rig_set_session",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> boost::asio::awaitable<CommandResult> {
                            auto access = args.text("access_token");
                            if (!access) co_return reject(access.error());
                            auto refresh = args.text("refresh_token");
                            if (!refresh) co_return reject(refresh.error());
                            StoredSession session{std::move(*access), std::move(*refresh), 0};
                            co_return answer(co_await store_session(*st->api, std::move(session)));
                        });
}

// SIGTERM and SIGHUP end the host as they end the launcher: as the tray's Quit does. GLib takes
// the signals in a handler of its own and hands them to a loop on a thread of the host's, which
// passes them on to the main loop; the host ends without waiting for that thread.
void end_on_signals(std::function<void()> on_signal) {
    GMainContext* context = g_main_context_new();
    auto* handler = new std::function<void()>(std::move(on_signal));
    for (int signal : {SIGTERM, SIGHUP}) {
        GSource* source = g_unix_signal_source_new(signal);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_CONTINUE;
            },
            handler, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }
    std::thread([context] {
        while (true) g_main_context_iteration(context, TRUE);
    }).detach();
}

// Stores every entry of the JSON object in `file` as the launcher stores a secret.
Result<void> store_credentials_from(HostCredentialStore& credentials, const std::filesystem::path& file) {
    auto text = read_file_bytes(file);
    if (!text) return fail(text.error());
    auto entries = parse_json(*text);
    if (!entries) return fail(entries.error());
    if (!entries->is_object()) return fail(AppError::invalid("the credentials are not one JSON object"));
    for (const auto& [name, value] : entries->items()) {
        if (!value.is_string()) return fail(AppError::invalid("the credential " + name + " is not a text"));
        if (auto written = keychain_write(&credentials, name, value.get<std::string>()); !written) return written;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the game and every file made from here on inherit it.
    adopt_launcher_umask();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs("usage: vorn-host (--stdio | --serve [--port N]) [--program-dir DIR] [--credentials FILE] "
                   "[-- launcher arguments...]\n",
                   stderr);
        return 2;
    }

    LineWriter write_line;
    std::unique_ptr<RigServer> server;
    auto send_event = [&](const std::string& event_json) {
        if (server) {
            server->broadcast(event_json);
        } else {
            write_line(event_json);
        }
    };

    Runtime runtime;
    LoopMainThread main_thread;
    HeadlessShell shell(main_thread, send_event, [&](const std::string& record) { write_line(record); },
                        options->tray_host);
    XdgAutostart autostart = XdgAutostart::for_current_user(std::string(kAppIdentifier), std::string(kProductName));
    RecordingOpener opener([&](const std::string& record) { write_line(record); });
    RecordingNotifier notifier([&](const std::string& record) { write_line(record); });

    // The test host never touches the user's keyring; sessions live as long as the process.
    HostCredentialStore credentials;
    if (options->credentials) {
        if (auto stored = store_credentials_from(credentials, *options->credentials); !stored) {
            std::fprintf(stderr, "%s\n", app_error_message(stored.error()).c_str());
            return 2;
        }
    }
    SetupInputs inputs{
        .args = options->launcher_args,
        .env = process_env(),
        .user_data_dir = g_get_user_data_dir(),
        .program_dir = options->program_dir,
        .shell = &shell,
        .executor = runtime.executor(),
        .autostart = &autostart,
        .opener = &opener,
        .notifier = &notifier,
        .credentials = &credentials,
        .http_options = {},
    };
#ifdef VORN_TEST_HOOKS
    if (options->test_ca) inputs.http_options.test_ca_file = *options->test_ca;
#endif
    auto dispatcher = build_dispatcher();
    add_rig_commands(*dispatcher, credentials, shell);
    auto state = std::make_shared<std::shared_ptr<AppState>>();
    ShellHandlers handlers = make_shell_handlers(std::move(inputs), dispatcher, state);

    std::atomic<int> in_flight{0};
    std::atomic<bool> input_closed{false};
    // Every call is handed to the main loop, as the window shell does.
    auto call = [&](std::string cmd, std::string args, std::function<void(bool, std::string)> reply) {
        ++in_flight;
        main_thread.post([&, cmd = std::move(cmd), args = std::move(args), reply = std::move(reply)]() mutable {
            handlers.on_call(ShellCall{cmd, args, [&, reply = std::move(reply)](bool ok, std::string json) {
                                           reply(ok, std::move(json));
                                           --in_flight;
                                           main_thread.post([] {});
                                       }});
        });
    };

    if (options->mode == Options::Mode::Serve) {
        server = RigServer::start(options->port, RigServer::Handlers{
            .call = call,
            .shell_op = [&](const std::string& op) -> std::optional<std::string> {
                if (!page_may_call_shell_op(kMainWindow.label, op)) return std::nullopt;
                write_line(Json{{"host", op}}.dump());
                return op == "window.is_maximized" ? "false" : "null";
            },
        });
        write_line(server->page_url());
    }

    // Calls that arrive meanwhile wait in the main loop's queue until setup has made the state.
    const std::int64_t setup_began = host_clock_ms();
    if (auto setup = handlers.setup(shell); !setup) {
        std::fprintf(stderr, "%s\n", app_error_message(setup.error()).c_str());
        std::_Exit(1);
    }
    write_line(Json{{"host", "setup"}, {"began_at_ms", setup_began}, {"ended_at_ms", host_clock_ms()}}.dump());
    // Set before the first call is read, so no command sees the real hosts.
    if (options->service_hosts) {
        const std::string& base = *options->service_hosts;
        ServiceHosts& hosts = (*state)->api->hosts;
        for (std::string* host : {&hosts.microsoft_login, &hosts.xbox_user_auth, &hosts.xsts, &hosts.minecraft_services,
                                  &hosts.mojang_session, &hosts.mojang_meta, &hosts.mojang_resources,
                                  &hosts.mojang_launcher_meta}) {
            *host = base;
        }
    }

    (*state)->mock_game_clock.speedup = options->mock_game_speedup;
#ifdef VORN_TEST_HOOKS
    if (options->between_set_asides) set_between_set_asides([program = *options->between_set_asides] {
        run_and_wait(program);
    });
    if (options->pause_points) set_pause_point_hook([program = *options->pause_points](std::string_view point) {
        run_and_wait(program, std::string(point));
    });
#endif

    end_on_signals([&] { main_thread.post([&] { handlers.on_end_asked(); }); });

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty() || options->mode == Options::Mode::Serve) continue;
            auto message = parse_json(line);
            if (!message || !message->is_object() || !message->contains("cmd")) {
                write_line(Json{{"error", "not a call: " + line}}.dump());
                continue;
            }
            Json id = message->value("id", Json(nullptr));
            std::string cmd = (*message)["cmd"].is_string() ? (*message)["cmd"].get<std::string>() : "";
            std::string args = call_args_text(line, *message);
            call(cmd, args, [&, id](bool ok, std::string json) {
                write_line(reply_message(id, ok, json));
            });
        }
        input_closed = true;
        main_thread.post([] {});
    });

    main_thread.run_until([&] { return shell.exit_code().has_value() || input_closed.load(); }, kForever);
    if (!shell.exit_code()) {
        main_thread.run_until([&] { return in_flight.load() == 0 || shell.exit_code().has_value(); }, kDrainTimeout);
    }
    int code = shell.exit_code().value_or(0);
    // The reader may still block on standard input after a quit; the process ends regardless, once a
    // data-folder move has stopped and removed its copy, as the launcher's end waits for it, with
    // its window and tray already gone.
    reader.detach();
    shell.take_down();
    end_data_dir_move_for_exit();
    std::fflush(stdout);
    std::_Exit(code);
}
