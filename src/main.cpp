// The launcher's process entry: checks the compiled-in configuration on a thread with a large
// stack, then runs the window shell with the launcher's setup step and command dispatcher.

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app_config.h"
#include "app/app_setup.h"
#include "app/app_state.h"
#include "app/embedded_assets.h"
#include "datadir/data_dir_move.h"
#include "fsutil/launcher_umask.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/xdg_autostart.h"
#include "runtime/runtime.h"

namespace {

using namespace vorn;

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kConfigFailedExit = 101;

// The configuration is compiled in; what can still be wrong is the page that was embedded.
Result<void> check_app_config() {
    if (find_embedded_asset(kMainWindow.page_path) == nullptr) {
        return fail(AppError::internal("the embedded page has no index.html"));
    }
    if (kUpdateConfig.pubkey.empty()) return fail(AppError::internal("no self-update key"));
    return {};
}

void* config_thread(void* out) {
    *static_cast<Result<void>*>(out) = check_app_config();
    return nullptr;
}

// Runs the check on its own thread with an 8 MiB stack, as the configuration's builder needs.
void build_config_or_exit() {
    Result<void> result;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, config_thread, &result) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!result) {
        std::fprintf(stderr, "[vorn] %s\n", app_error_message(result.error()).c_str());
        std::exit(kConfigFailedExit);
    }
}

std::optional<std::filesystem::path> program_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the game and every file made from here on inherit it.
    adopt_launcher_umask();
    build_config_or_exit();

    auto env = read_env_config(process_env());
    GtkShellOptions shell_options;
    shell_options.dev_tools = env.dev;
    // A development run may load the page from the page's development server instead.
    if (const char* url = std::getenv("VORN_DEV_URL"); env.dev && url != nullptr && *url != '\0') {
        shell_options.page_url = url;
    }

    Runtime runtime;
    XdgAutostart autostart = XdgAutostart::for_current_user(std::string(kAppIdentifier), std::string(kProductName));
    GioOpener opener;
    LibnotifyNotifier notifier{std::string(kAppIdentifier)};
    SecretServiceStore credentials;
    SetupInputs inputs{
        .args = std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
        .env = process_env(),
        .user_data_dir = g_get_user_data_dir(),
        .program_dir = program_dir(),
        .shell = nullptr,
        .executor = runtime.executor(),
        .autostart = &autostart,
        .opener = &opener,
        .notifier = &notifier,
        .credentials = &credentials,
        .http_options = {},
    };
    auto state = std::make_shared<std::shared_ptr<AppState>>();
    shell_options.page_language = [state]() -> std::string {
        return *state && (*state)->settings ? (*state)->settings->snapshot().language : std::string("system");
    };
    int code = run_gtk_shell(argc, argv, make_shell_handlers(std::move(inputs), build_dispatcher(), state),
                             shell_options);
    // Tasks may still hold the state; the process ends here without waiting for them, but for a
    // data-folder move: its copy stops and is removed, or, past its copy, it finishes.
    end_data_dir_move_for_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
