#pragma once

#include <optional>
#include <string>

#include "app/data_paths.h"
#include "app/dispatcher.h"

namespace vorn {

// The answer of `app_info`.
struct AppInfo {
    std::string version;
    bool mock = false;
    bool dev_tools = false;
    std::string domain;
    std::string web_base;
    std::string platform;
    bool ms_configured = false;
    bool updater_configured = false;
    bool release_key_configured = false;
    bool start_minimized = false;
    // Whether a tray shows the tray icon now; "tray://changed" tells each change after.
    bool tray_shown = false;
    // The data folder this run could not use and runs without, and why.
    std::optional<UnusableDataDir> unusable_data_dir;
};

template <>
struct JsonRecord<UnusableDataDir> {
    static constexpr std::string_view name = "UnusableDataDir";
    static constexpr auto fields =
        std::make_tuple(required("path", &UnusableDataDir::path), required("reason", &UnusableDataDir::reason));
};

template <>
struct JsonRecord<AppInfo> {
    static constexpr std::string_view name = "AppInfo";
    static constexpr auto fields = std::make_tuple(
        required("version", &AppInfo::version), required("mock", &AppInfo::mock),
        required("dev_tools", &AppInfo::dev_tools), required("domain", &AppInfo::domain),
        required("web_base", &AppInfo::web_base), required("platform", &AppInfo::platform),
        required("ms_configured", &AppInfo::ms_configured), required("updater_configured", &AppInfo::updater_configured),
        required("release_key_configured", &AppInfo::release_key_configured),
        required("start_minimized", &AppInfo::start_minimized), required("tray_shown", &AppInfo::tray_shown),
        optional("unusable_data_dir", &AppInfo::unusable_data_dir));
};

AppInfo app_info(const AppState& st);

// Registers the application commands: information, the data folder, opening and restarting.
void register_app_commands(Dispatcher& dispatcher);

}  // namespace vorn
