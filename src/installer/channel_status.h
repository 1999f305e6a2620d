#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

struct AppState;

// What the page shows for a release channel: installed and published builds, size and update.
struct ChannelStatus {
    std::string channel;
    std::optional<std::string> latest_version;
    std::optional<std::string> installed_version;
    std::optional<std::string> minecraft_version;
    std::optional<std::uint64_t> download_size;
    bool update_available = false;
    bool offline = false;
};

template <>
struct JsonRecord<ChannelStatus> {
    static constexpr std::string_view name = "ChannelStatus";
    static constexpr auto fields = std::make_tuple(
        required("channel", &ChannelStatus::channel), optional("latest_version", &ChannelStatus::latest_version),
        optional("installed_version", &ChannelStatus::installed_version),
        optional("minecraft_version", &ChannelStatus::minecraft_version),
        optional("download_size", &ChannelStatus::download_size),
        required("update_available", &ChannelStatus::update_available), required("offline", &ChannelStatus::offline));
};

// One Minecraft version a channel offers a client build for.
struct VersionRow {
    std::string minecraft_version;
    std::string version;
    std::uint64_t download_size = 0;
    std::optional<std::string> installed_version;
};

template <>
struct JsonRecord<VersionRow> {
    static constexpr std::string_view name = "VersionRow";
    static constexpr auto fields = std::make_tuple(
        required("minecraft_version", &VersionRow::minecraft_version), required("version", &VersionRow::version),
        required("download_size", &VersionRow::download_size),
        optional("installed_version", &VersionRow::installed_version));
};

// "stable" and "beta", compared exactly; anything else is the invalid "Unknown channel".
Result<void> check_release_channel(std::string_view channel);

// The channel's installed and published builds. Does not check the channel name. An unreachable
// service answers with `offline` set rather than failing.
boost::asio::awaitable<Result<ChannelStatus>> channel_status(AppState& st, std::string channel,
                                                             std::optional<std::string> minecraft_version);

// The Minecraft versions the channel has client builds for, newest first. Checks the channel name.
boost::asio::awaitable<Result<std::vector<VersionRow>>> game_versions(AppState& st, std::string channel);

}  // namespace vorn
