#include "profiles/profile_store.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/file_bytes.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/tree_trust.h"
#include "launch/own_programs.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMockFolder = "mock";
constexpr std::string_view kProfilesFolder = "profiles";
constexpr std::string_view kInstancesFolder = "instances";
constexpr std::string_view kModsFolder = "mods";
constexpr std::string_view kProfileExtension = ".json";
constexpr std::string_view kModPackageExtension = ".vornm";
constexpr std::string_view kBadProfileId = "bad profile id";
constexpr std::string_view kProfileGone = "That profile no longer exists";

bool has_mod_package(const fs::path& mods) {
    std::error_code ec;
    fs::directory_iterator it(mods, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (it->path().extension().native() == kModPackageExtension) return true;
    }
    return false;
}

BuildVariant settled_variant(const ProfileStore& store, const Profile& profile) {
    auto game_dir = profile_game_dir(store, profile);
    const bool modded = game_dir && has_mod_package(*game_dir / kModsFolder);
    return modded ? BuildVariant::Modded : BuildVariant::Vanilla;
}

// Read, change and save of profile `id`'s file under its lock. A missing file is a profile that is
// gone, never one to write afresh.
Result<Profile> change_profile_file(const ProfileStore& store, std::string_view id,
                                    const std::function<void(Profile&)>& change) {
    auto stored = stored_profile_file(store, id);
    if (!stored) return fail(stored.error());
    const fs::path& file = stored->file;
    auto hold = store.changes.lock(file);
    std::error_code ec;
    if (!fs::exists(file, ec)) return fail(AppError::not_found(std::string(kProfileGone)));
    // Saved anew, a file another account could change would become the user's own with whatever
    // they wrote in it.
    if (!store.mock.load()) {
        if (auto own = check_stored_launch_files({*stored}, {}, store.paths.app_dir); !own) {
            return fail(own.error());
        }
    }
    auto profile = read_profile_file(file);
    if (!profile) return fail(profile.error());
    if (profile->build_variant == BuildVariant::Auto) profile->build_variant = settled_variant(store, *profile);
    change(*profile);
    if (auto saved = save_profile(store, *profile); !saved) return fail(saved.error());
    return profile;
}

// The stored default profile, written fresh when its file is missing or does not read. Under the
// profile's lock, so that a change saved after the list was read is never replaced.
Result<Profile> stored_or_fresh_default(const ProfileStore& store) {
    auto file = profile_file_path(store, kDefaultProfileId);
    if (!file) return fail(file.error());
    auto hold = store.changes.lock(*file);
    std::error_code ec;
    if (fs::exists(*file, ec)) {
        if (auto stored = read_profile_file(*file); stored && stored->id == kDefaultProfileId) return stored;
    }
    Profile fresh = default_profile();
    fresh.id = std::string(kDefaultProfileId);
    if (auto saved = save_profile(store, fresh); !saved) return fail(saved.error());
    return fresh;
}

// A profile is read only from the file named after its id, the one a launch judges before it reads
// it. Any other file that holds the id (a copy the user made, or one another account added while it
// could write in the folder) is never taken for it, not even while the profile's own file is gone:
// the default profile then starts anew from its defaults. The others stay on disk untouched.
bool named_after_its_id(const fs::path& file, const Profile& profile) {
    if (file.filename().native() == profile.id + std::string(kProfileExtension)) return true;
    std::fprintf(stderr, "[vorn] profile file %s passed over: it holds the id \"%s\", which is not its name\n",
                 file.filename().c_str(), profile.id.c_str());
    return false;
}

// The game loads everything in its mods folder. The folder being the user's alone now says nothing
// of what others put in it while they could, nor of a file of the user's they may still write:
// what they wrote stays whatever access is taken away later, so the way out is always to move the
// entry out of the folder; renamed inside it, the game loads it all the same. The folder is walked
// where it leads, as the game opens it.
Result<void> check_mods_whole(const fs::path& mods) {
    const auto resolved = resolve_path(mods);
    if (!resolved) return {};
    const auto found = find_untrusted_entry(resolved->path);
    if (!found) return {};
    const std::string entry = path_display_text(found->entry);
    const std::string folder = path_display_text(resolved->path);
    const std::string mend = fmt::format("move it out of {} (a new name inside that folder is not enough)", folder);
    if (!found->shared) {
        return fail(AppError::invalid(fmt::format(
            "{} is a link that leads out of {} - move it out of that folder (a new name inside it is not enough)",
            entry, folder)));
    }
    const auto reason = shared_folder_reason(*found->shared);
    if (!reason) return fail(AppError::invalid(fmt::format("Can't check who may change {} - {}", entry, mend)));
    return fail(AppError::invalid(fmt::format("Other users can change {} ({}) - {}", entry, *reason, mend)));
}

}  // namespace

bool is_valid_profile_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

Profile default_profile() { return Profile{}; }

fs::path profiles_folder(const ProfileStore& store) {
    if (store.mock.load()) return store.paths.app_dir / kMockFolder / kProfilesFolder;
    return store.paths.profiles_dir;
}

Result<fs::path> profile_file_path(const ProfileStore& store, std::string_view id) {
    if (!is_valid_profile_id(id)) return fail(AppError::invalid(std::string(kBadProfileId)));
    return profiles_folder(store) / (std::string(id) + std::string(kProfileExtension));
}

Result<StoredLaunchFile> stored_profile_file(const ProfileStore& store, std::string_view id) {
    auto file = profile_file_path(store, id);
    if (!file) return fail(file.error());
    // A fresh default is written when its file is gone; any other profile is then gone.
    const bool is_default = id == kDefaultProfileId;
    return StoredLaunchFile{
        .file = std::move(*file),
        .anew = is_default ? "the default profile starts anew from its defaults" : "the profile is gone from the list",
        .role = is_default ? StoredFileRole::DefaultProfile : StoredFileRole::Profile};
}

Result<void> check_profile_file(const ProfileStore& store, std::string_view id) {
    if (store.mock.load()) return {};
    auto stored = stored_profile_file(store, id);
    if (!stored) return fail(stored.error());
    return check_stored_launch_files({*stored}, {profiles_folder(store)}, store.paths.app_dir);
}

std::optional<fs::path> profile_game_dir(const ProfileStore& store, const Profile& profile) {
    if (!is_valid_profile_id(profile.id)) return std::nullopt;
    if (store.mock.load()) return store.paths.app_dir / kMockFolder / kInstancesFolder / profile.id;
    if (profile.game_dir) return fs::path(*profile.game_dir);
    if (profile.id == kDefaultProfileId) return store.paths.default_game_dir;
    return store.paths.instances_dir / profile.id;
}

Result<void> check_profile_folders(const ProfileStore& store, const Profile& profile) {
    if (store.mock.load()) return {};
    if (auto game_dir = profile_game_dir(store, profile)) {
        if (auto own = check_folder_private(*game_dir); !own) return own;
        // The game runs what lies in its mods folder, and a folder that exists already, made by the
        // game or anyone, may be open to others where the game folder itself is not.
        if (auto own = check_folder_private(*game_dir / kModsFolder); !own) return own;
        if (auto own = check_mods_whole(*game_dir / kModsFolder); !own) return own;
    }
    if (auto own = check_data_folder_private(store.paths); !own) return own;
    return check_folder_private(store.paths.app_dir);
}

Result<Profile> read_profile_file(const fs::path& file) {
    auto text = read_file_bytes(file);
    if (!text) return fail(text.error());
    return decode_json_text<Profile>(*text);
}

Result<void> resolve_auto_variant(const ProfileStore& store, Profile& profile) {
    if (profile.build_variant != BuildVariant::Auto) return {};
    profile.build_variant = settled_variant(store, profile);
    // The change settles the file as it is now, which may be newer than this copy. A failed save
    // is retried at the next load; a file set aside is gone, and so is the profile.
    auto settled = change_profile_file(store, profile.id, [](Profile&) {});
    if (settled || settled.error().kind != ErrorKind::Game) return {};
    auto file = profile_file_path(store, profile.id);
    std::error_code ec;
    if (file && !fs::exists(fs::symlink_status(*file, ec))) return fail(settled.error());
    return {};
}

Result<Profile> change_profile(const ProfileStore& store, std::string_view id,
                               const std::function<void(Profile&)>& change) {
    auto file = profile_file_path(store, id);
    if (!file) return fail(file.error());
    std::error_code ec;
    if (id == kDefaultProfileId && !fs::exists(*file, ec)) {
        if (auto fresh = stored_or_fresh_default(store); !fresh) return fail(fresh.error());
    }
    return change_profile_file(store, id, change);
}

Result<Profile> load_profile(const ProfileStore& store, std::string_view id) {
    auto file = profile_file_path(store, id);
    if (!file) return fail(file.error());
    std::error_code ec;
    (void)fs::status(*file, ec);
    if (ec || !fs::exists(*file, ec)) {
        if (id != kDefaultProfileId) return fail(AppError::not_found(std::string(kProfileGone)));
        auto fresh = stored_or_fresh_default(store);
        if (!fresh) return fail(fresh.error());
        if (auto settled = resolve_auto_variant(store, *fresh); !settled) return fail(settled.error());
        return fresh;
    }
    auto profile = read_profile_file(*file);
    if (!profile) return fail(profile.error());
    if (auto settled = resolve_auto_variant(store, *profile); !settled) return fail(settled.error());
    return profile;
}

void sort_profiles_for_display(std::vector<Profile>& profiles) {
    std::ranges::stable_sort(profiles, [](const Profile& a, const Profile& b) {
        const bool a_default = a.id == kDefaultProfileId;
        const bool b_default = b.id == kDefaultProfileId;
        if (a_default != b_default) return a_default;
        if (a.last_played.has_value() != b.last_played.has_value()) return a.last_played.has_value();
        if (a.last_played && *a.last_played != *b.last_played) return *a.last_played > *b.last_played;
        return a.created_at < b.created_at;
    });
}

Result<std::vector<Profile>> list_profiles(const ProfileStore& store) {
    const fs::path folder = profiles_folder(store);
    std::error_code ec;
    ec = create_private_directories(folder);
    if (ec) return fail(error_from_io(ec));
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(error_from_io(ec));

    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(error_from_io(ec));
        if (it->path().extension().native() == kProfileExtension) files.push_back(it->path());
    }
    if (ec) return fail(error_from_io(ec));
    // Logged in one order from one listing to the next.
    std::ranges::sort(files);

    std::vector<Profile> profiles;
    for (const fs::path& file : files) {
        auto profile = read_profile_file(file);
        if (!profile || !named_after_its_id(file, *profile)) continue;
        // A file set aside while its variant was settled is kept as a notice for the page: the
        // profile is gone from this list as from the next.
        if (!resolve_auto_variant(store, *profile)) continue;
        profiles.push_back(std::move(*profile));
    }

    const bool has_default =
        std::ranges::any_of(profiles, [](const Profile& p) { return p.id == kDefaultProfileId; });
    if (!has_default) {
        auto stored = stored_or_fresh_default(store);
        if (!stored) return fail(stored.error());
        if (auto settled = resolve_auto_variant(store, *stored); settled) profiles.push_back(std::move(*stored));
    }
    sort_profiles_for_display(profiles);
    return profiles;
}

Result<void> save_profile(const ProfileStore& store, const Profile& profile) {
    auto file = profile_file_path(store, profile.id);
    if (!file) return fail(file.error());
    return write_json_atomic(*file, write_json(profile));
}

std::vector<fs::path> profile_game_dirs(const ProfileStore& store) {
    std::vector<fs::path> dirs;
    auto all = list_profiles(store);
    if (!all) return dirs;
    for (const auto& profile : *all) {
        if (auto dir = profile_game_dir(store, profile)) dirs.push_back(std::move(*dir));
    }
    return dirs;
}

}  // namespace vorn
