#include "installer/install_pipeline.h"

#include "app/app_state.h"

namespace vorn {

boost::asio::awaitable<Result<InstalledBuild>> install_for_profile(AppState&, std::string, std::string,
                                                                   std::optional<std::string>, bool) {
    co_return std::unexpected(AppError::internal("install not available yet"));
}

boost::asio::awaitable<Result<InstalledBuild>> perform_install(AppState&, std::string, std::string,
                                                               std::optional<std::string>, bool,
                                                               std::shared_ptr<ProgressCounters>) {
    co_return std::unexpected(AppError::internal("install not available yet"));
}

boost::asio::awaitable<Result<InstalledBuild>> mock_install(AppState&, std::string, std::string,
                                                            std::optional<std::string>,
                                                            std::shared_ptr<ProgressCounters>) {
    co_return std::unexpected(AppError::internal("install not available yet"));
}

Result<void> record_installed_build(const std::filesystem::path&, std::string_view, const InstalledBuild&) {
    return std::unexpected(AppError::internal("install not available yet"));
}

std::filesystem::path servers_dir(const std::filesystem::path& data_dir) { return data_dir / "shared" / "servers"; }

}  // namespace vorn
