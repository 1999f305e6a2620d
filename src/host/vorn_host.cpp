// The launcher's core without a window, for tests: the same setup and dispatcher, with window,
// tray and notifications recorded instead of shown.
//
//   vorn-host --stdio [--program-dir DIR] [-- launcher arguments...]
//
// One JSON message per line in ({"id", "cmd", "args"}) and out (replies {"id", "ok", "value"},
// events {"event", "payload"}, and records of window and tray operations {"host": name}).
// Never installed; it reads and writes only its standard streams.

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/app_setup.h"
#include "host/headless_shell.h"
#include "platform/linux/xdg_autostart.h"
#include "runtime/runtime.h"

namespace {

using namespace vorn;

constexpr auto kDrainTimeout = std::chrono::seconds(60);

struct Options {
    bool stdio = false;
    std::optional<std::filesystem::path> program_dir;
    std::vector<std::string> launcher_args;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stdio") {
            o.stdio = true;
        } else if (arg == "--program-dir" && i + 1 < argc) {
            o.program_dir = argv[++i];
        } else if (arg == "--") {
            o.launcher_args.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return std::nullopt;
        }
    }
    if (!o.stdio) return std::nullopt;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs("usage: vorn-host --stdio [--program-dir DIR] [-- launcher arguments...]\n", stderr);
        return 2;
    }

    std::mutex out_lock;
    auto write_line = [&out_lock](const std::string& line) {
        std::lock_guard guard(out_lock);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };

    Runtime runtime;
    LoopMainThread main_thread;
    HeadlessShell shell(main_thread, write_line);
    XdgAutostart autostart =
        XdgAutostart::for_current_user(std::string(kAppIdentifier), std::string(kProductName));

    SetupInputs inputs{
        .args = options->launcher_args,
        .env = process_env(),
        .user_data_dir = g_get_user_data_dir(),
        .program_dir = options->program_dir,
        .shell = &shell,
        .executor = runtime.executor(),
        .autostart = &autostart,
        .http_options = {},
    };
    auto dispatcher = build_dispatcher();
    auto state = std::make_shared<std::shared_ptr<AppState>>();
    ShellHandlers handlers = make_shell_handlers(std::move(inputs), dispatcher, state);

    if (auto setup = handlers.setup(shell); !setup) {
        std::fprintf(stderr, "%s\n", app_error_message(setup.error()).c_str());
        return 1;
    }

    std::atomic<int> in_flight{0};
    std::atomic<bool> input_closed{false};
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            auto message = parse_json(line);
            if (!message || !message->is_object() || !message->contains("cmd")) {
                write_line(Json{{"error", "not a call: " + line}}.dump());
                continue;
            }
            Json id = message->value("id", Json(nullptr));
            std::string cmd = (*message)["cmd"].is_string() ? (*message)["cmd"].get<std::string>() : "";
            std::string args = message->contains("args") ? (*message)["args"].dump() : "{}";
            ++in_flight;
            main_thread.post([&, id, cmd, args] {
                handlers.on_call(ShellCall{cmd, args, [&, id](bool ok, std::string json) {
                                               // The value goes out as the dispatcher wrote it, so
                                               // records keep their field order.
                                               write_line(fmt::format(R"({{"id":{},"ok":{},"value":{}}})", id.dump(),
                                                                      ok ? "true" : "false", json));
                                               --in_flight;
                                               main_thread.post([] {});
                                           }});
            });
        }
        input_closed = true;
        main_thread.post([] {});
    });

    // The main loop: calls arrive here, like the window shell's main thread.
    main_thread.run_until([&] { return shell.exit_code().has_value() || input_closed.load(); },
                          std::chrono::hours(24 * 365));
    if (!shell.exit_code()) {
        main_thread.run_until([&] { return in_flight.load() == 0 || shell.exit_code().has_value(); }, kDrainTimeout);
    }
    int code = shell.exit_code().value_or(0);
    // The reader may still block on standard input after a quit; the process ends regardless.
    reader.detach();
    std::fflush(stdout);
    std::_Exit(code);
}
