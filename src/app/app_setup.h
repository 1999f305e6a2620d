#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/env_config.h"
#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "runtime/http_client.h"

namespace vorn {

// What the setup step reads from the world, gathered by the process entry (or a test).
struct SetupInputs {
    std::vector<std::string> args;  // without the program name
    EnvLookup env;
    std::filesystem::path user_data_dir;             // $XDG_DATA_HOME
    std::optional<std::filesystem::path> program_dir;  // folder of the running program file
    Shell* shell = nullptr;
    boost::asio::any_io_executor executor;
    Autostart* autostart = nullptr;
    Opener* opener = nullptr;
    Notifier* notifier = nullptr;
    CredentialStore* credentials = nullptr;  // outlives the state; none leaves every session unsaved
    HttpClientOptions http_options;  // carries the test build's extra trusted authority
};

// The setup step: folders, settings, service client, accounts, state, tray, first-run login
// entry and the delayed first show.
Result<std::shared_ptr<AppState>> app_setup(const SetupInputs& in);

// The launcher's handlers for the shell: setup, calls, window, tray and second-start events.
// `state` receives the state once setup has made it.
ShellHandlers make_shell_handlers(SetupInputs inputs, std::shared_ptr<Dispatcher> dispatcher,
                                  std::shared_ptr<std::shared_ptr<AppState>> state);

// Every command the launcher answers.
std::shared_ptr<Dispatcher> build_dispatcher();

}  // namespace vorn
