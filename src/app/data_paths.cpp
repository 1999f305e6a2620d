#include "app/data_paths.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "json/json_record.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

struct DataLocation {
    std::string path;
};

}  // namespace

template <>
struct JsonRecord<DataLocation> {
    static constexpr std::string_view name = "DataLocation";
    static constexpr auto fields = std::make_tuple(required("path", &DataLocation::path));
};

namespace {

bool has_existing_data(const fs::path& app_dir) {
    std::error_code ec;
    if (fs::is_regular_file(app_dir / "installed.json", ec)) return true;
    fs::directory_iterator builds(app_dir / "builds", ec);
    return !ec && builds != fs::directory_iterator();
}

std::optional<fs::path> portable_data_dir(const std::optional<fs::path>& program_dir) {
    if (!program_dir || is_protected_dir(*program_dir)) return std::nullopt;
    fs::path candidate = *program_dir / kPortableDataFolder;
    // Installs and launches refuse a data folder that other users can change, so such a place
    // beside the program would leave nothing playable. Judged before the probe makes the folder.
    if (find_shared_folder(candidate)) return std::nullopt;
    std::error_code ec;
    bool existed = fs::exists(fs::symlink_status(candidate, ec));
    if (write_probe(candidate)) return candidate;
    if (!existed) fs::remove(candidate, ec);  // only an empty folder goes; a failure is ignored
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> read_data_location(const fs::path& pointer_file) {
    std::ifstream in(pointer_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto location = read_json_text_as<DataLocation>(text.str());
    if (!location) return std::nullopt;
    fs::path folder = location->path;
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
}

fs::path resolve_data_dir(const fs::path& app_dir, const std::optional<fs::path>& program_dir) {
    fs::path pointer = app_dir / kDataLocationFile;
    // Neither made nor judged here: the start makes it with the others (`create_data_folders`),
    // and where it cannot, an unplugged disk or a path under a file, falls back to the application
    // folder and tells the page. The pointer stays, so the folder is used again once it is back.
    if (auto folder = read_data_location(pointer)) return *folder;
    fs::path chosen = app_dir;
    if (!has_existing_data(app_dir)) {
        if (auto portable = portable_data_dir(program_dir)) chosen = *portable;
    }
    (void)write_data_location(pointer, chosen);
    return chosen;
}

DataPaths make_data_paths(const fs::path& app_dir, const fs::path& data_dir, const fs::path& user_data_dir) {
    return DataPaths{
        .app_dir = app_dir,
        .data_dir = data_dir,
        .builds_dir = data_dir / "builds",
        .assets_dir = data_dir / "shared" / "assets",
        .versions_dir = data_dir / "shared" / "versions",
        .profiles_dir = app_dir / "profiles",
        .instances_dir = app_dir / "instances",
        .cache_dir = data_dir / "cache",
        .default_game_dir = user_data_dir / ".vornclient",
    };
}

Result<void> create_data_folders(const DataPaths& paths) {
    // Nothing is made in a data folder that others can change (through another account's link,
    // say): it may be any folder of the user's. Launches and installs refuse it, and the move
    // leaves it as it is.
    const auto shared = paths.data_dir != paths.app_dir ? find_shared_folder(paths.data_dir) : std::nullopt;
    const bool shared_data = shared.has_value();
    // One still to be made there would be made where others could fill it first: it cannot be used.
    if (std::error_code ec; shared_data && !fs::is_directory(paths.data_dir, ec)) {
        const auto reason = shared_folder_reason(*shared);
        return fail(AppError::io(fmt::format("other users can change {}{}", path_display_text(shared->folder),
                                             reason ? fmt::format(" ({})", *reason) : std::string())));
    }
    const std::array of_data = {&paths.data_dir, &paths.builds_dir, &paths.assets_dir, &paths.versions_dir,
                                &paths.cache_dir};
    for (const fs::path* folder : {&paths.app_dir, &paths.data_dir, &paths.builds_dir, &paths.assets_dir,
                                   &paths.versions_dir, &paths.profiles_dir, &paths.instances_dir, &paths.cache_dir}) {
        if (shared_data && std::ranges::find(of_data, folder) != of_data.end()) continue;
        std::error_code ec;
        ec = create_private_directories(*folder);
        if (ec) return fail(error_from_io(ec));
    }
    return {};
}

}  // namespace vorn
