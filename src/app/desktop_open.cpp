#include "app/desktop_open.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/app_state.h"
#include "launch/allowed_roots.h"
#include "platform/shell.h"

namespace vorn {

namespace fs = std::filesystem;

Result<std::string> https_link(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(AppError::invalid("bad url: " + parsed.error().message()));
    boost::urls::url url(*parsed);
    if (url.scheme_id() != boost::urls::scheme::https) return fail(AppError::invalid("Only https links can be opened"));
    url.normalize();
    if (url.has_authority() && url.encoded_path().empty()) url.set_path_absolute(true);
    return std::string(url.buffer());
}

Result<void> open_web_link(Opener& opener, std::string_view text) {
    auto link = https_link(text);
    if (!link) return fail(link.error());
    return opener.open_url(*link);
}

Result<void> open_managed_path(const DataPaths& paths, Opener& opener, std::string_view text,
                               const std::vector<fs::path>& extra) {
    // What was checked is what gets opened: the given text could name a link or ".." that leads
    // elsewhere once the opener resolves it again.
    std::error_code ec;
    const fs::path path = fs::canonical(fs::path{std::string(text)}, ec);
    if (ec || !path_in_allowed_roots(paths, path, extra)) {
        return fail(AppError::invalid("That path is not managed by the launcher"));
    }
    fs::path target = path;
    if (!fs::is_directory(path, ec) && path.has_parent_path()) target = path.parent_path();
    return opener.open_path(target);
}

Result<void> open_game_logs(const DataPaths& paths, Opener& opener) {
    return open_game_logs_in(paths.default_game_dir, opener);
}

Result<void> open_game_logs_in(const fs::path& game_dir, Opener& opener) {
    const fs::path logs = game_dir / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) return fail(error_from_io(ec));
    return opener.open_path(logs);
}

Result<void> restart_launcher(AppState& st) {
    if (st.games.any_running()) return fail(AppError::conflict("Close the game before restarting the launcher"));
    st.shell->restart();
    return {};
}

}  // namespace vorn
