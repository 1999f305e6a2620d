/*
 * Loads, normalises and saves the launcher's settings and guards the copy in memory. The result of
 * the start-up load is handed to the SettingsStore constructor; after that, readers take copies
 * with snapshot() and changes go through update(). An update holds the exclusive lock from its
 * copy to the replacement, so two changes made at once cannot lose one another.
 */
#include "app/settings.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vorn {

namespace {

constexpr std::uint8_t kMinConcurrentDownloads = 1;
constexpr std::uint8_t kMaxConcurrentDownloads = 32;
constexpr std::uint16_t kMinUiScale = 90;
constexpr std::uint16_t kMaxUiScale = 130;
constexpr std::size_t kMaxReadNews = 500;

template <std::size_t N>
void keep_if_known(std::string& value, const std::array<std::string_view, N>& allowed, std::string_view fallback) {
    // The match is exact, so a channel stored as "Beta" becomes "stable".
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) value = fallback;
}

}  // namespace

LauncherSettings normalize_settings(LauncherSettings s) {
    s.concurrent_downloads = std::clamp(s.concurrent_downloads, kMinConcurrentDownloads, kMaxConcurrentDownloads);
    s.ui_scale = std::clamp(s.ui_scale, kMinUiScale, kMaxUiScale);
    keep_if_known(s.reduce_motion, std::array<std::string_view, 3>{"on", "off", "system"}, "system");
    keep_if_known(s.default_channel, std::array<std::string_view, 2>{"beta", "stable"}, "stable");
    keep_if_known(s.ui_mode, std::array<std::string_view, 2>{"vanilla", "vorn"}, "vorn");
    // Entries are dropped from the front: of 503, the first 3 go and the last 500 stay in order.
    if (s.read_news.size() > kMaxReadNews) {
        s.read_news.erase(s.read_news.begin(), s.read_news.end() - static_cast<std::ptrdiff_t>(kMaxReadNews));
    }
    return s;
}

std::string serialize_settings(const LauncherSettings& s) {
    // Settings hold only texts that arrived as valid JSON, so the compact form cannot fail.
    return json_compact(write_json(s)).value_or("{}");
}

Result<void> save_settings(const std::filesystem::path& path, const LauncherSettings& s) {
    return write_json_atomic(path, write_json(s));
}

// The result is not yet normalised; SettingsStore::update does that before it stores anything.
std::expected<LauncherSettings, ReadError> read_settings_value(const Json& value, const JsonReadContext& ctx) {
    return read_json_as<LauncherSettings>(value, ctx);
}

LoadedSettings load_settings_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        bool exists = std::filesystem::exists(path, ec);
        // A missing file is an ordinary first start and is not marked unreadable; one that exists
        // but does not open is.
        return {LauncherSettings{}, exists};
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto read = read_json_text_as<LauncherSettings>(text.str());
    if (!read) {
        std::fprintf(stderr, "[vorn] settings.json is not usable (%s); using the default settings\n",
                     read.error().c_str());
        return {LauncherSettings{}, true};
    }
    return {normalize_settings(std::move(*read)), false};
}

SettingsStore::SettingsStore(std::filesystem::path file, LoadedSettings loaded)
    : file_(std::move(file)), value_(std::move(loaded.settings)) {
    // Carries the failed load over to the guard that update() consults before it writes.
    if (loaded.unreadable) unreadable_.mark_unreadable();
}

LauncherSettings SettingsStore::snapshot() const {
    std::shared_lock guard(lock_);
    return value_;
}

Result<LauncherSettings> SettingsStore::update(const std::function<void(LauncherSettings&)>& change) {
    std::unique_lock guard(lock_);
    LauncherSettings next = value_;
    // Runs under the exclusive lock, which is not recursive: `change` must not call snapshot() or
    // update() on this store.
    change(next);
    next = normalize_settings(std::move(next));
    unreadable_.before_write(file_);
    if (auto saved = save_settings(file_, next); !saved) return fail(saved.error());
    value_ = next;
    return next;
}

}  // namespace vorn
