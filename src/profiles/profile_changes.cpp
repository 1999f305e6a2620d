/*
 * Carries out the page's profile commands by combining the profile store, the settings, the list
 * of running games and the folder opener held in AppState. Commands that change something make
 * their checks first and stop at the first failure. Page input passes validate_profile_input
 * before apply_profile_input turns it into a profile, and the result goes back to the page as a
 * ProfileView. Duplicating and deleting touch both a folder and a profile file, so the order of
 * their steps decides what a failure leaves behind.
 */
#include "profiles/profile_changes.h"

#include <algorithm>

#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "fsutil/secure_random.h"
#include "fsutil/time.h"
#include "fsutil/unicode_text.h"
#include "mods/mod_index.h"
#include "platform/opener.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProfileIdBytes = 6;  // 12 hexadecimal digits
// The limit validate_profile_input sets; a copy with a longer name would be refused at its next
// edit.
constexpr std::size_t kMaxNameCharacters = 48;
constexpr std::string_view kCopySuffix = " (copy)";
constexpr std::string_view kModsFolder = "mods";
// Must stay the name profile_store.cpp uses, as profile_game_dir builds the mock instance folders
// from it.
constexpr std::string_view kMockFolder = "mock";

// Copies the plain files of the source's mods folder (the index among them); sub-folders and
// links stay behind.
Result<void> copy_mod_files(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A source without a mods folder has nothing to copy: that is success, and the target folder
    // isn't made.
    if (!fs::is_directory(from, ec)) return {};
    ec = create_private_directories(to);
    if (ec) return fail(error_from_io(ec));
    fs::directory_iterator it(from, ec);
    if (ec) return fail(error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(error_from_io(ec));
        // symlink_status looks at the entry itself, so a link to a regular file is skipped too.
        const auto status = it->symlink_status(ec);
        if (ec) return fail(error_from_io(ec));
        if (!fs::is_regular_file(status)) continue;
        ec = copy_to_private_file(it->path(), to / it->path().filename());
        if (ec) return fail(error_from_io(ec));
    }
    // A failed increment turns the iterator into the end iterator and ends the loop, so the error
    // is picked up here.
    if (ec) return fail(error_from_io(ec));
    return {};
}

// Only folders the launcher made for its own profiles are ever removed with their content.
bool is_launcher_instance_folder(const ProfileStore& store, const fs::path& folder) {
    std::error_code ec;
    // Links are resolved first, so that a link inside the instances folder is judged by where it
    // leads. A folder that can't be resolved isn't removed.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) return false;
    return path_is_within(canonical, store.paths.instances_dir) ||
           path_is_within(canonical, store.paths.app_dir / kMockFolder);
}

// Another profile's selection stays as it is.
Result<LauncherSettings> forget_selection(AppState& st, std::string_view id) {
    return st.settings->update([&](LauncherSettings& s) {
        if (s.selected_profile == id) s.selected_profile.reset();
    });
}

}  // namespace

std::optional<fs::path> current_profile_game_dir(AppState& st) {
    if (auto selected = st.settings->snapshot().selected_profile) {
        if (auto profile = load_profile(st.profiles, *selected)) return profile_game_dir(st.profiles, *profile);
    }
    // Reached without a selection or when the selected profile doesn't load. The list is sorted
    // for display, so its front is the default profile whenever that is listed.
    auto all = list_profiles(st.profiles);
    if (!all || all->empty()) return std::nullopt;
    return profile_game_dir(st.profiles, all->front());
}

std::string new_profile_id() { return secure_random_hex(kProfileIdBytes); }

// A folder or mod list that can't be had doesn't fail the view: the folder becomes an empty text
// and the count stays absent, which differs from a count of 0.
ProfileView profile_view(AppState& st, const Profile& profile) {
    auto game_dir = profile_game_dir(st.profiles, profile);
    auto mods = list_installed_mods(st, profile.id);
    return ProfileView{
        .profile = profile,
        .resolved_game_dir = game_dir ? path_display_text(*game_dir) : std::string(),
        .mod_count = mods ? std::optional<std::uint64_t>(mods->size()) : std::nullopt,
    };
}

Result<std::vector<ProfileView>> list_profile_views(AppState& st) {
    auto profiles = list_profiles(st.profiles);
    if (!profiles) return fail(profiles.error());
    std::vector<ProfileView> views;
    views.reserve(profiles->size());
    for (const auto& profile : *profiles) views.push_back(profile_view(st, profile));
    return views;
}

Result<ProfileView> create_profile(AppState& st, const ProfileInput& input) {
    if (auto checked = validate_profile_input(input); !checked) return fail(checked.error());
    Profile fresh = default_profile();
    fresh.id = new_profile_id();
    // The input has no id or times, so the new id and the creation time from default_profile
    // survive.
    Profile profile = apply_profile_input(input, std::move(fresh));
    if (auto saved = save_profile(st.profiles, profile); !saved) return fail(saved.error());
    return profile_view(st, profile);
}

Result<ProfileView> update_profile(AppState& st, std::string_view id, const ProfileInput& input) {
    if (auto checked = validate_profile_input(input); !checked) return fail(checked.error());
    // The input is applied to the profile as read under its lock, so id, created_at and
    // last_played are those stored at that moment.
    auto profile = change_profile(st.profiles, id,
                                  [&](Profile& stored) { stored = apply_profile_input(input, std::move(stored)); });
    if (!profile) return fail(profile.error());
    return profile_view(st, *profile);
}

Result<ProfileView> duplicate_profile(AppState& st, std::string_view id) {
    // Judged as a launch judges it, before anything of it is read: the copy is the user's and
    // private, so that nothing would be left to refuse what others wrote into the source.
    if (auto own = check_profile_file(st.profiles, id); !own) return fail(own.error());
    auto source = load_profile(st.profiles, id);
    if (!source) return fail(source.error());
    if (auto own = check_profile_folders(st.profiles, *source); !own) return fail(own.error());
    Profile copy = *source;
    copy.id = new_profile_id();
    // The suffix counts towards the limit: a 41-character name gets all 7 characters of it, a
    // 45-character name only the first 3, and a 48-character name stays unchanged.
    copy.name = std::string(first_characters(source->name + std::string(kCopySuffix), kMaxNameCharacters));
    copy.created_at = unix_now();
    copy.last_played.reset();
    // Without this the copy would share a folder the user chose for the source; now its folder
    // follows from its new id.
    copy.game_dir.reset();

    auto from = profile_game_dir(st.profiles, *source);
    auto to = profile_game_dir(st.profiles, copy);
    if (from && to) {
        // The mods are copied before the profile is saved, so a failed copy adds no profile to the
        // list.
        if (auto copied = copy_mod_files(*from / kModsFolder, *to / kModsFolder); !copied) return fail(copied.error());
    }
    if (auto saved = save_profile(st.profiles, copy); !saved) return fail(saved.error());
    return profile_view(st, copy);
}

Result<LauncherSettings> delete_profile(AppState& st, std::string_view id, bool delete_files) {
    const auto running = st.games.running_games();
    if (std::ranges::any_of(running, [&](const RunningGame& g) { return g.profile_id == id; })) {
        return fail(AppError::conflict("Close the game before deleting this profile"));
    }
    // list_profiles would write the default profile afresh at the next listing.
    if (id == kDefaultProfileId) return fail(AppError::invalid("The default profile can't be deleted"));
    auto profile = load_profile(st.profiles, id);
    if (!profile) return fail(profile.error());

    std::error_code ec;
    // A folder the user chose is left alone even when deleting files was asked for.
    if (delete_files && !profile->game_dir) {
        auto folder = profile_game_dir(st.profiles, *profile);
        if (folder && fs::exists(fs::symlink_status(*folder, ec)) && is_launcher_instance_folder(st.profiles, *folder)) {
            // The folder goes before the profile file: if this fails, the profile is still there
            // and the deletion can be repeated.
            fs::remove_all(*folder, ec);
            if (ec) return fail(error_from_io(ec));
        }
    }
    auto file = profile_file_path(st.profiles, id);
    if (!file) return fail(file.error());
    {
        // A change under way finishes before the file goes, and one that follows finds it gone.
        auto hold = st.profiles.changes.lock(*file);
        fs::remove(*file, ec);
    }
    // fs::remove clears ec when it succeeds, also for a file already gone, so nothing left from
    // the folder checks counts here.
    if (ec) return fail(error_from_io(ec));
    // Last, so that a failed deletion keeps the selection.
    return forget_selection(st, id);
}

Result<LauncherSettings> select_profile(AppState& st, std::string_view id) {
    // Loaded only to refuse an id that has no readable profile.
    auto profile = load_profile(st.profiles, id);
    if (!profile) return fail(profile.error());
    return st.settings->update([&](LauncherSettings& s) { s.selected_profile = std::string(id); });
}

Result<void> open_profile_folder(AppState& st, std::string_view id) {
    auto profile = load_profile(st.profiles, id);
    if (!profile) return fail(profile.error());
    auto folder = profile_game_dir(st.profiles, *profile);
    if (!folder) return fail(AppError::invalid("bad profile id"));
    std::error_code ec;
    // A profile that never ran may have no folder yet, so it is made before it is opened.
    ec = create_private_directories(*folder);
    if (ec) return fail(error_from_io(ec));
    return st.opener->open_path(*folder);
}

}  // namespace vorn
