#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/app_error.h"
#include "fsutil/stored_json.h"
#include "json/json_record.h"

namespace vorn {

// What the main window does once a game has started.
enum class OnLaunch : std::uint8_t { KeepOpen, Minimize, Hide, Close };

// The user's preferences, stored in settings.json in the application folder. Field order is the
// order of the stored and answered JSON forms.
struct LauncherSettings {
    std::string language = "system";
    OnLaunch on_launch = OnLaunch::KeepOpen;
    std::string default_channel = "stable";
    std::uint8_t concurrent_downloads = 8;
    std::string reduce_motion = "system";
    std::uint16_t ui_scale = 100;
    bool friends_sidebar_open = true;
    bool share_server_address = false;
    bool open_console_on_launch = false;
    bool consent_prompt_answered = false;
    std::optional<std::string> selected_profile;
    std::optional<std::string> selected_account;
    bool mock_mode = false;
    bool auto_update = true;
    std::vector<std::string> read_news;
    std::string ui_mode = "vorn";
    bool start_with_windows = true;  // stored key kept as it is: it means "start when the user logs in"
    bool run_in_background = true;
    bool autostart_applied = false;

    friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

template <>
struct JsonCodec<OnLaunch> : JsonEnumCodec<OnLaunch, 4> {
    static constexpr std::string_view expecting = "OnLaunch";
    static constexpr Table table = {{{OnLaunch::KeepOpen, "keep_open"},
                                     {OnLaunch::Minimize, "minimize"},
                                     {OnLaunch::Hide, "hide"},
                                     {OnLaunch::Close, "close"}}};
    static ReadStatus read(const JsonReadContext&, const Json& in, OnLaunch& out) {
        return read_text(in, out, table, expecting);
    }
    static OrderedJson write(OnLaunch v) { return write_text(v, table); }
};

template <>
struct JsonRecord<LauncherSettings> {
    static constexpr std::string_view name = "LauncherSettings";
    using S = LauncherSettings;
    static constexpr auto fields = std::make_tuple(
        defaulted("language", &S::language), defaulted("on_launch", &S::on_launch),
        defaulted("default_channel", &S::default_channel), defaulted("concurrent_downloads", &S::concurrent_downloads),
        defaulted("reduce_motion", &S::reduce_motion), defaulted("ui_scale", &S::ui_scale),
        defaulted("friends_sidebar_open", &S::friends_sidebar_open),
        defaulted("share_server_address", &S::share_server_address),
        defaulted("open_console_on_launch", &S::open_console_on_launch),
        defaulted("consent_prompt_answered", &S::consent_prompt_answered),
        optional("selected_profile", &S::selected_profile), optional("selected_account", &S::selected_account),
        defaulted("mock_mode", &S::mock_mode), defaulted("auto_update", &S::auto_update),
        defaulted("read_news", &S::read_news), defaulted("ui_mode", &S::ui_mode),
        defaulted("start_with_windows", &S::start_with_windows), defaulted("run_in_background", &S::run_in_background),
        defaulted("autostart_applied", &S::autostart_applied));
};

// Brings every field into its allowed range or set of values.
LauncherSettings normalize_settings(LauncherSettings s);

// The compact answer form sent to the page.
std::string serialize_settings(const LauncherSettings& s);

// Writes the stored form to `path` atomically.
Result<void> save_settings(const std::filesystem::path& path, const LauncherSettings& s);

// Reads settings from a JSON value (the "settings" argument of a command): every key optional,
// a wrong kind or an out-of-range number makes the whole value invalid.
std::expected<LauncherSettings, ReadError> read_settings_value(const Json& value, const JsonReadContext& ctx = {});

struct LoadedSettings {
    LauncherSettings settings;  // normalised; the defaults when the file is missing or did not read
    bool unreadable = false;    // the file exists but could not be read or was invalid
};

// Reads settings.json once at start-up. Never fails: a missing or bad file gives the defaults.
LoadedSettings load_settings_file(const std::filesystem::path& path);

// The stored settings and the one way to change them: copy, change, normalise, save, and only
// then replace the value readers see. Readers wait for a save in progress and see its result.
class SettingsStore {
public:
    SettingsStore(std::filesystem::path file, LoadedSettings loaded);

    LauncherSettings snapshot() const;
    const std::filesystem::path& file() const { return file_; }

    // Applies `change` to a copy; answers the normalised value that is now stored, or the save's
    // error with the stored value left as it was.
    Result<LauncherSettings> update(const std::function<void(LauncherSettings&)>& change);

private:
    std::filesystem::path file_;
    mutable std::shared_mutex lock_;
    LauncherSettings value_;
    UnreadableFileGuard unreadable_;
};

}  // namespace vorn
