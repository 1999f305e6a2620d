#include "app/window_behaviour.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_state.h"
#include "app/process_flags.h"

namespace vorn {

namespace {
constexpr std::chrono::seconds kDelayedShow{3};
}

bool has_minimized_arg(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kMinimizedArg) != args.end();
}

void show_main_window(Shell& shell) {
    process_flags().start_minimized = false;
    shell.show_window();
    shell.unminimize_window();
    shell.focus_window();
}

void navigate_to_friends(Shell& shell) { shell.emit("app://navigate", Json("friends")); }

boost::asio::awaitable<void> delayed_show_window(Shell& shell) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kDelayedShow);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // A start at login stays in the tray; where no tray shows it, a hidden launcher would be out
    // of the user's reach until started again.
    if (process_flags().start_minimized && shell.tray_shown()) co_return;
    auto visible = shell.window_visible();
    if (!visible || *visible) co_return;
    shell.show_window();
}

void quit_launcher(Shell& shell) { shell.quit(0); }

bool close_window(Shell& shell, bool run_in_background) {
    if (!run_in_background) return false;
    if (shell.tray_shown()) {
        shell.hide_window();
    } else {
        quit_launcher(shell);
    }
    return true;
}

bool on_close_requested(Shell& shell, const std::shared_ptr<AppState>& st) {
    if (!st) return false;
    return close_window(shell, st->settings->snapshot().run_in_background);
}

void on_focus_gained(Shell& shell) {
    // One exchange, so that one notification navigates at most once however focus bounces.
    if (process_flags().pending_friends_nav.exchange(false)) navigate_to_friends(shell);
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args) {
    if (!has_minimized_arg(args)) show_main_window(shell);
}

}  // namespace vorn
