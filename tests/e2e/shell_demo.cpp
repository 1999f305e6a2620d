// A stand-in for the launcher's core around the real window shell, for the window tests.
//
// It answers a few commands from the page, `app_info` as a launcher started at login so that the
// launcher's own page never shows the window by itself (here only orders show it), writes what
// happens to standard output as lines "[demo] <what> <details>", and takes orders on standard
// input, one a line:
//   eval <JSON string>     run the script in the page
//   visible                answer "[demo] visible true|false|none", asked from this thread
//   focused                answer "[demo] focused true|false|none", asked from this thread
//   tray                   answer "[demo] tray shown|none": whether a tray host shows the icon
//   emit <event> <JSON>    emit an event to the page from this thread
//   show                   show, un-minimise and focus the window from this thread
//   hide                   hide the window from this thread, as a close to the tray does
//   quit <code>            end the application with that exit code
//   restart                end the application and start the program again
//   release                answer every call to "hold" made so far
//   finish                 end the work at the end (--work-at-end)
// A call to "hold" is answered only when the order "release" comes.
// Closing the window and the tray's Quit take the launcher's own steps: with "run in background"
// on (the default here) the window hides while a tray host shows the icon, and the demo quits
// with 0 where none does. Quit in the shell's dialog about a stopped page, and a signal that asks
// the program to end (SIGTERM, SIGHUP), quit as the tray's Quit does.
// Flags: --close-quits ("run in background" off: closing the window ends the application),
// --fail-setup, --page-url=<url> (load that page instead of the embedded one), --work-at-end
// (once the shell has ended, the demo says "[demo] working at the end" and ends only at the order
// "finish", as the launcher's end waits for a data-folder move to remove its copy). Other
// arguments are ignored, as the launcher's own are here.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_error.h"
#include "app/window_behaviour.h"
#include "json/json_doc.h"
#include "platform/linux/gtk_shell.h"

namespace {

using vorn::AppError;
using vorn::Json;

constexpr std::string_view kCloseQuitsFlag = "--close-quits";
constexpr std::string_view kFailSetupFlag = "--fail-setup";
constexpr std::string_view kPageUrlFlag = "--page-url=";
constexpr std::string_view kWorkAtEndFlag = "--work-at-end";
constexpr std::string_view kMinimizedArg = "--minimized";

std::mutex say_lock;
std::mutex held_lock;
std::vector<std::function<void(bool, std::string)>> held_replies;
std::mutex end_work_lock;
std::condition_variable end_work_changed;
bool end_work_finished = false;

void say(std::string_view what, std::string_view details = {}) {
    std::lock_guard lock(say_lock);
    std::printf("[demo] %.*s%s%.*s\n", static_cast<int>(what.size()), what.data(), details.empty() ? "" : " ",
                static_cast<int>(details.size()), details.data());
    std::fflush(stdout);
}

void show_and_focus(vorn::Shell& shell) {
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

void answer_call(vorn::Shell& shell, vorn::ShellCall call) {
    say("call", call.name + " " + call.args_json);
    auto args = vorn::parse_json(call.args_json).value_or(Json::object());
    if (call.name == "ping") {
        call.reply(true, Json{{"pong", args}}.dump());
    } else if (call.name == "app_info") {
        call.reply(true, Json{{"version", "0.0.0"},
                              {"mock", false},
                              {"dev_tools", false},
                              {"domain", "localhost"},
                              {"web_base", "http://localhost"},
                              {"platform", "linux"},
                              {"ms_configured", false},
                              {"updater_configured", false},
                              {"release_key_configured", false},
                              {"start_minimized", true},
                              {"tray_shown", shell.tray_shown()}}
                             .dump());
    } else if (call.name == "report") {
        say("report", call.args_json);
        call.reply(true, "null");
    } else if (call.name == "fail") {
        call.reply(false, vorn::app_error_to_json(AppError::invalid("demo failure")).dump());
    } else if (call.name == "fail_text") {
        call.reply(false, Json("plain failure").dump());
    } else if (call.name == "later") {
        std::thread([reply = std::move(call.reply)] { reply(true, Json("later").dump()); }).detach();
    } else if (call.name == "not_json") {
        call.reply(true, "{not json");
    } else if (call.name == "hold") {
        std::lock_guard lock(held_lock);
        held_replies.push_back(std::move(call.reply));
    } else if (call.name == "dropped") {
        // The reply goes away unanswered.
    } else if (call.name == "emit") {
        std::thread([&shell, args] { shell.emit(args.value("event", ""), args.value("payload", Json())); }).join();
        call.reply(true, "null");
    } else {
        call.reply(false, vorn::app_error_to_json(AppError::not_found("no such command")).dump());
    }
}

void follow_orders(vorn::Shell& shell) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string_view order = line;
        auto space = order.find(' ');
        std::string_view verb = order.substr(0, space);
        std::string_view rest = space == std::string_view::npos ? "" : order.substr(space + 1);
        if (verb == "eval") {
            auto script = vorn::parse_json(rest);
            if (script && script->is_string()) vorn::run_page_script_for_tests(shell, script->get<std::string>());
        } else if (verb == "visible") {
            auto visible = shell.window_visible();
            say("visible", visible ? (*visible ? "true" : "false") : "none");
        } else if (verb == "focused") {
            auto focused = shell.window_focused();
            say("focused", focused ? (*focused ? "true" : "false") : "none");
        } else if (verb == "tray") {
            say("tray", shell.tray_shown() ? "shown" : "none");
        } else if (verb == "emit") {
            auto split = rest.find(' ');
            auto payload = vorn::parse_json(rest.substr(split + 1));
            shell.emit(rest.substr(0, split), payload.value_or(Json()));
        } else if (verb == "show") {
            show_and_focus(shell);
        } else if (verb == "hide") {
            shell.hide_window();
        } else if (verb == "quit") {
            shell.quit(std::stoi(std::string(rest)));
        } else if (verb == "restart") {
            shell.restart();
        } else if (verb == "release") {
            std::vector<std::function<void(bool, std::string)>> replies;
            {
                std::lock_guard lock(held_lock);
                replies.swap(held_replies);
            }
            for (auto& reply : replies) reply(true, Json("released").dump());
            say("released", std::to_string(replies.size()));
        } else if (verb == "finish") {
            {
                std::lock_guard lock(end_work_lock);
                end_work_finished = true;
            }
            end_work_changed.notify_all();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool close_quits = false;
    bool fail_setup = false;
    bool work_at_end = false;
    vorn::GtkShellOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == kCloseQuitsFlag) close_quits = true;
        if (arg == kFailSetupFlag) fail_setup = true;
        if (arg == kWorkAtEndFlag) work_at_end = true;
        if (arg.starts_with(kPageUrlFlag)) options.page_url = std::string(arg.substr(kPageUrlFlag.size()));
    }

    vorn::Shell* shell = nullptr;
    vorn::ShellHandlers handlers;
    handlers.setup = [&](vorn::Shell& s) -> vorn::Result<void> {
        shell = &s;
        say("setup");
        if (fail_setup) return vorn::fail(AppError::internal("the demo was told to fail its setup"));
        if (auto tray = s.create_tray(); !tray) return tray;
        std::thread(follow_orders, std::ref(s)).detach();
        return {};
    };
    handlers.on_call = [&](vorn::ShellCall call) { answer_call(*shell, std::move(call)); };
    handlers.on_second_instance = [&](const std::vector<std::string>& args) {
        say("second", Json(args).dump());
        if (std::ranges::find(args, kMinimizedArg) == args.end()) show_and_focus(*shell);
    };
    handlers.on_close_requested = [&] {
        say("close_requested");
        return vorn::close_window(*shell, !close_quits);
    };
    handlers.on_focus_gained = [] { say("focus_gained"); };
    handlers.on_tray_activate = [&] {
        say("tray_activate");
        show_and_focus(*shell);
    };
    handlers.on_tray_open = [&] {
        say("tray_open");
        show_and_focus(*shell);
    };
    handlers.on_tray_quit = [&] {
        say("tray_quit");
        vorn::quit_launcher(*shell);
    };
    handlers.on_quit_chosen = [&] {
        say("quit_chosen");
        vorn::quit_launcher(*shell);
    };
    handlers.on_end_asked = [&] {
        say("end_asked");
        vorn::quit_launcher(*shell);
    };

    int status = vorn::run_gtk_shell(argc, argv, std::move(handlers), options);
    if (work_at_end) {
        say("working at the end");
        std::unique_lock lock(end_work_lock);
        end_work_changed.wait(lock, [] { return end_work_finished; });
    }
    say("exit", std::to_string(status));
    return status;
}
