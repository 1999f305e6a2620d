#include "installer/channel_status.h"

#include "app/app_state.h"

namespace vorn {

Result<void> check_release_channel(std::string_view channel) {
    if (channel == "stable" || channel == "beta") return {};
    return std::unexpected(AppError::invalid("Unknown channel"));
}

boost::asio::awaitable<Result<ChannelStatus>> channel_status(AppState&, std::string,
                                                             std::optional<std::string>) {
    co_return std::unexpected(AppError::internal("channel status not available yet"));
}

boost::asio::awaitable<Result<std::vector<VersionRow>>> game_versions(AppState&, std::string) {
    co_return std::unexpected(AppError::internal("version list not available yet"));
}

}  // namespace vorn
