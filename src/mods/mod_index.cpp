/*
 * Keeps a profile's record of installed mods in step with the package files in its mods folder. A
 * listing finds the folder, takes its lock, reads the index, drops entries whose file is gone,
 * adopts packages the index does not know, saves the result if it changed and sorts it for
 * display. Reading and writing the index take no lock themselves, so code that changes the index
 * must hold the folder's lock from its listing to its write.
 */
#include "mods/mod_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_hash.h"
#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/time.h"
#include "fsutil/unicode_text.h"
#include "mods/mod_package.h"
#include "profiles/profile_store.h"
#include "platform/shell.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModsFolder = "mods";
constexpr std::string_view kPackageExtension = ".vornm";
// The import's bound; a larger file found in the folder is left alone like a broken package.
constexpr std::uintmax_t kMaxPackageBytes = 536'870'912;

// The name is checked before it is joined: an absolute name would replace `folder` in the join,
// and ".." would leave it. A status that cannot be read counts as no file, and a symbolic link to
// a regular file counts as one.
bool is_regular_file_in(const fs::path& folder, const std::string& name) {
    if (!is_plain_file_name(name)) return false;
    std::error_code ec;
    return fs::is_regular_file(folder / name, ec);
}

// The package open at `fd` as a local mod, or none when it is no valid package. Checked and hashed
// in pieces, up to the size that passed the bound.
std::optional<InstalledMod> adopt_open_package(int fd, const std::string& name) {
    // Type and size are taken from the descriptor, not from the path, so they describe the same
    // file that is read below even if the name is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // The bound is inclusive: a package of exactly 536870912 bytes passes, one byte more is left
    // out.
    if (size > kMaxPackageBytes) return std::nullopt;
    auto metadata = verify_mod_package_file(fd, size);
    if (!metadata) return std::nullopt;
    auto sha256 = hash_open_file_hex(fd, size, HashKind::Sha256);
    if (!sha256) return std::nullopt;
    // An adopted mod has no slug and is not marked as a dependency, so the removal sweep never
    // takes it as a leftover, and its source keeps it out of the update search.
    return installed_mod_from_metadata(*metadata, std::nullopt, name, std::move(*sha256), false,
                                       std::string(kLocalModSource));
}

// The package at `file` as a local mod, or none when it is no readable, valid package. Opened
// without blocking, so that a FIFO in the folder cannot hold the listing.
std::optional<InstalledMod> adopt_package(const fs::path& file, const std::string& name) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    auto adopted = adopt_open_package(fd, name);
    ::close(fd);
    return adopted;
}

}  // namespace

// Only the exact names "." and ".." are refused, so "..a" passes while "a/b" does not. A NUL must
// not pass because the C file calls would end the path there and reach another file.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<void> check_file_name_free(const std::vector<InstalledMod>& mods, std::string_view id, std::string_view name) {
    // If mod `a` holds "x.vornm", giving that name to `b` is a conflict, while giving it to `a`
    // again passes. Names are compared byte for byte.
    auto other = std::ranges::find_if(mods, [&](const InstalledMod& m) { return m.file_name == name && m.id != id; });
    if (other != mods.end()) return fail(file_name_conflict(id, name, other->id));
    return {};
}

AppError file_name_conflict(std::string_view id, std::string_view name, std::string_view owner) {
    return AppError::conflict(fmt::format("`{}` would replace the file `{}` of `{}`", id, name, owner));
}

Result<fs::path> profile_mods_dir(const AppState& st, std::string_view profile_id) {
    auto profile = load_profile(st.profiles, profile_id);
    if (!profile) return fail(profile.error());
    // This check comes before the mods folder is created, so a refused profile gets no new folder
    // inside its game folder.
    if (auto own = check_profile_folders(st.profiles, *profile); !own) return fail(own.error());
    auto game_dir = profile_game_dir(st.profiles, *profile);
    if (!game_dir) return fail(AppError::invalid("bad profile id"));
    fs::path folder = *game_dir / kModsFolder;
    std::error_code ec;
    ec = create_private_directories(folder);
    if (ec) return fail(error_from_io(ec));
    return folder;
}

// An index that cannot be read costs records, not packages: the next listing adopts the valid
// files again, but as local mods without their slug, source or dependency mark.
std::vector<InstalledMod> read_mod_index(const fs::path& mods_dir) {
    auto bytes = read_file_bytes(mods_dir / kModIndexFile);
    if (!bytes) return {};
    auto index = read_json_text_as<ModIndex>(*bytes);
    if (!index) return {};
    return std::move(index->mods);
}

Result<void> write_mod_index(const fs::path& mods_dir, const std::vector<InstalledMod>& mods) {
    return write_json_atomic(mods_dir / kModIndexFile, write_json(ModIndex{mods}));
}

// Shared by every way of recording a mod, so the fallbacks are the same: a manifest without a name
// shows its id. The manifest's `breaks` is not carried into the record, and the install time is
// the moment of this call.
InstalledMod installed_mod_from_metadata(const ModMetadata& metadata, std::optional<std::string> slug,
                                         std::string file_name, std::string sha256, bool dependency,
                                         std::string source) {
    return InstalledMod{
        .id = metadata.id,
        .slug = std::move(slug),
        .name = metadata.name.value_or(metadata.id),
        .version = metadata.version,
        .file_name = std::move(file_name),
        .sha256 = std::move(sha256),
        .depends = metadata.depends,
        .provides = metadata.provides,
        .dependency = dependency,
        .source = std::move(source),
        .installed_at = unix_now(),
    };
}

void sort_mods_for_display(std::vector<InstalledMod>& mods) {
    // Each lower-cased key is computed once and travels with its mod, instead of being built again
    // in every comparison.
    std::vector<std::pair<std::string, InstalledMod>> keyed;
    keyed.reserve(mods.size());
    // std::move is only a cast here; the record is emptied inside emplace_back, after the key was
    // made from its name.
    for (auto& mod : mods) keyed.emplace_back(lowercase_unicode(mod.name), std::move(mod));
    // Sorting by the key alone leaves ties in their earlier order: "beta", "Alpha", "alpha"
    // becomes "Alpha", "alpha", "beta".
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, InstalledMod>::first);
    mods.clear();
    for (auto& [key, mod] : keyed) mods.push_back(std::move(mod));
}

Result<std::vector<InstalledMod>> list_installed_mods(AppState& st, std::string_view profile_id) {
    auto folder = profile_mods_dir(st, profile_id);
    if (!folder) return fail(folder.error());
    // The mutex is not recursive. A caller that already holds this folder's lock must call
    // list_mods_folder directly, or it would wait for itself.
    auto guard = st.mod_index_locks.lock(*folder);
    return list_mods_folder(*folder);
}

Result<std::vector<InstalledMod>> list_mods_folder(const fs::path& folder) {
    std::vector<InstalledMod> mods = read_mod_index(folder);
    const std::size_t before = mods.size();
    // An entry whose name is not plain is dropped here like one whose file is gone.
    std::erase_if(mods, [&](const InstalledMod& mod) { return !is_regular_file_in(folder, mod.file_name); });
    bool changed = mods.size() != before;

    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(error_from_io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        // The comparison is case-sensitive. A file named just ".vornm" has an empty extension by
        // the path rules and is skipped too.
        if (entry.path().extension().native() != kPackageExtension) continue;
        const std::string name = path_display_text(entry.path().filename());
        // Known files are matched by name alone, so the full check and hash run only for files
        // without a record.
        if (std::ranges::any_of(mods, [&](const InstalledMod& mod) { return mod.file_name == name; })) continue;
        // A file that fails adoption stays on disk unlisted and is tried again at the next
        // listing.
        if (auto adopted = adopt_package(entry.path(), name)) {
            mods.push_back(std::move(*adopted));
            changed = true;
        }
    }

    // An unchanged listing writes nothing. The write precedes the sort, so this save keeps the
    // index order with adopted mods at the end.
    if (changed) {
        if (auto written = write_mod_index(folder, mods); !written) return fail(written.error());
    }
    sort_mods_for_display(mods);
    return mods;
}

// This is a full listing, not a cheap lookup: it takes the folder's lock, may adopt packages and
// may rewrite the index.
std::uint64_t installed_mod_count(AppState& st, std::string_view profile_id) {
    auto mods = list_installed_mods(st, profile_id);
    return mods ? mods->size() : 0;
}

void emit_mods_changed(AppState& st, std::string_view profile_id) {
    if (st.shell != nullptr) st.shell->emit(kModsChangedEvent, std::string(profile_id));
}

}  // namespace vorn
