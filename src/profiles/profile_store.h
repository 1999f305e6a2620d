#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "launch/own_programs.h"
#include "profiles/profile.h"

namespace vorn {

struct ProfileStore;

// The folder of the profile files of the store's current mode.
std::filesystem::path profiles_folder(const ProfileStore& store);

// "{id}.json" in the profiles folder; refuses an id that is not `is_valid_profile_id`.
Result<std::filesystem::path> profile_file_path(const ProfileStore& store, std::string_view id);

// The profile's file as a launch judges it, with what the user sees once it is set aside.
Result<StoredLaunchFile> stored_profile_file(const ProfileStore& store, std::string_view id);

// Refuses a profile whose file, or the folder holding it, others could have changed, as a launch
// does before reading it (`check_stored_launch_files`). Mock mode runs no program: nothing is
// refused there.
Result<void> check_profile_file(const ProfileStore& store, std::string_view id);

// The game folder of a profile. None when the profile's own id is not a valid id: such an id can
// only come from a hand-written file and is never joined into a path. Neither checks nor creates.
std::optional<std::filesystem::path> profile_game_dir(const ProfileStore& store, const Profile& profile);

// Refuses a profile whose folders others may change now (`check_folder_private`), as a chosen game
// folder is refused when chosen: the profile's game folder, chosen or made by the launcher, the
// data folder with the builds and the Java runtime it runs, and the application folder with the
// profiles and instances. The mods folder, whose every file the game loads, is judged whole as
// well (`find_untrusted_entry`): an entry another account owns or may write, or a link that leads
// out, is refused by name, to be moved out of it. Checked again before each launch and each mod
// command. Mock mode runs no program from them: nothing is refused there.
Result<void> check_profile_folders(const ProfileStore& store, const Profile& profile);

// One profile file; io when it cannot be read, internal "malformed data: ..." when it is no record.
Result<Profile> read_profile_file(const std::filesystem::path& file);

// One profile by id, read only from its own file "{id}.json". A missing "default" is written anew
// from its defaults, whatever other file holds that id.
Result<Profile> load_profile(const ProfileStore& store, std::string_view id);

// Every readable profile in display order, each from the file named after its id (a file holding
// another id is passed over); "default" is written when its own file does not hold it. A profile
// whose file is set aside while its variant is settled is not listed.
Result<std::vector<Profile>> list_profiles(const ProfileStore& store);

// Replaces the profile's file whole. For a profile that may already be stored, `change_profile`
// is the way: a save of a copy read earlier undoes whatever changed the file since.
Result<void> save_profile(const ProfileStore& store, const Profile& profile);

// Reads profile `id` as `load_profile` finds it, applies `change` and saves the result, all under
// the profile's own lock, so that changes made at the same moment never undo one another. Gives
// the profile as saved.
Result<Profile> change_profile(const ProfileStore& store, std::string_view id,
                               const std::function<void(Profile&)>& change);

// Settles `BuildVariant::Auto` from the mods folder, in `profile` and through `change_profile` in
// its file (a failed save is left for the next load to retry). Fails, of kind game, only when the
// file is set aside instead (`check_stored_launch_files`): the profile is then gone.
Result<void> resolve_auto_variant(const ProfileStore& store, Profile& profile);

// The game folders of every listed profile, in list order; empty when the list cannot be read.
std::vector<std::filesystem::path> profile_game_dirs(const ProfileStore& store);

// The display order of `list_profiles`: "default", then played ones newest first, then the rest
// oldest created first; stable.
void sort_profiles_for_display(std::vector<Profile>& profiles);

}  // namespace vorn
