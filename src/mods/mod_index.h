#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "mods/mod_metadata.h"

namespace vorn {

struct AppState;

inline constexpr std::string_view kModIndexFile = ".vorn-launcher.json";
inline constexpr std::string_view kModsChangedEvent = "mods://changed";
inline constexpr std::string_view kLocalModSource = "local";

// One installed mod of a profile, as its index records it.
struct InstalledMod {
    std::string id;
    std::optional<std::string> slug;
    std::string name;
    std::string version;
    std::string file_name;
    std::string sha256;
    std::map<std::string, VersionRequirement> depends;
    std::vector<std::string> provides;
    bool dependency = false;
    std::string source;
    std::uint64_t installed_at = 0;
};

template <>
struct JsonRecord<InstalledMod> {
    static constexpr std::string_view name = "InstalledMod";
    static constexpr bool array_form = true;
    using M = InstalledMod;
    static constexpr auto fields = std::make_tuple(
        required("id", &M::id), optional("slug", &M::slug), required("name", &M::name),
        required("version", &M::version), required("file_name", &M::file_name), defaulted("sha256", &M::sha256),
        defaulted("depends", &M::depends), defaulted("provides", &M::provides),
        defaulted("dependency", &M::dependency), defaulted("source", &M::source),
        defaulted("installed_at", &M::installed_at));
};

// The content of the index file.
struct ModIndex {
    std::vector<InstalledMod> mods;
};

template <>
struct JsonRecord<ModIndex> {
    static constexpr std::string_view name = "ModIndex";
    static constexpr auto fields = std::make_tuple(defaulted("mods", &ModIndex::mods));
};

// Whether an index entry's file name names one file directly inside the mods folder. Only a
// hand-edited index holds anything else, and such an entry is treated as a missing file: never
// joined to the folder, never deleted.
bool is_plain_file_name(std::string_view name);

// Refuses to give mod `id` the file `name` when another mod of `mods` has it: the package put there
// would destroy that mod's file. A mod of the same id is the one being replaced.
Result<void> check_file_name_free(const std::vector<InstalledMod>& mods, std::string_view id, std::string_view name);

// The conflict of the package of mod `id` taking the file `name` of the mod `owner`.
AppError file_name_conflict(std::string_view id, std::string_view name, std::string_view owner);

// The profile's mods folder, created when missing; refused when it lies in a game folder the user
// chose that others may write now.
Result<std::filesystem::path> profile_mods_dir(const AppState& st, std::string_view profile_id);

// The index of a mods folder; empty when missing, unreadable or not an index.
std::vector<InstalledMod> read_mod_index(const std::filesystem::path& mods_dir);

// Replaces the index file whole (temporary sibling, then rename).
Result<void> write_mod_index(const std::filesystem::path& mods_dir, const std::vector<InstalledMod>& mods);

InstalledMod installed_mod_from_metadata(const ModMetadata& metadata, std::optional<std::string> slug,
                                         std::string file_name, std::string sha256, bool dependency,
                                         std::string source);

// The profile's mods: the index reconciled with the folder (gone files dropped, unknown valid
// packages adopted as local mods, the index rewritten when either happened), sorted by name.
Result<std::vector<InstalledMod>> list_installed_mods(AppState& st, std::string_view profile_id);

// The same listing of a mods folder whose lock the caller holds, for a change that must write the
// index from exactly what it listed.
Result<std::vector<InstalledMod>> list_mods_folder(const std::filesystem::path& mods_dir);

// The length of the listing; 0 when it fails.
std::uint64_t installed_mod_count(AppState& st, std::string_view profile_id);

// Tells the page that a profile's mods changed; a page that is gone is not an error.
void emit_mods_changed(AppState& st, std::string_view profile_id);

// Sorts for display: by the lower-cased name, stable.
void sort_mods_for_display(std::vector<InstalledMod>& mods);

}  // namespace vorn
