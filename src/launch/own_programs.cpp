#include "launch/own_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/data_paths.h"
#include "datadir/data_dir.h"
#include "fsutil/folder_sharing.h"
#include "fsutil/paths.h"
#include "fsutil/set_aside.h"
#include "fsutil/shell_words.h"
#include "fsutil/tree_trust.h"
#include "installer/install_pipeline.h"
#include "installer/install_record.h"
#include "installer/java_runtime.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRepair = "use Verify files on this profile to repair the install";

// The folder the install puts `kind` in, and how the sentences name it.
fs::path home_of(const fs::path& data_dir, LaunchedProgram kind) {
    switch (kind) {
        case LaunchedProgram::GameBuild:
            return data_dir / "builds";
        case LaunchedProgram::JavaRuntime:
            return runtimes_dir(data_dir);
        case LaunchedProgram::ServerJar:
            return servers_dir(data_dir);
    }
    return data_dir / "builds";
}

std::string_view home_name(LaunchedProgram kind) {
    switch (kind) {
        case LaunchedProgram::GameBuild:
            return "the launcher's builds folder";
        case LaunchedProgram::JavaRuntime:
            return "the launcher's Java runtimes folder";
        case LaunchedProgram::ServerJar:
            return "the launcher's servers folder";
    }
    return "the launcher's builds folder";
}

// Whether the resolved `path` lies below `folder`, part by part.
bool lies_below(const fs::path& path, const fs::path& folder) {
    const auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
    return folder_end == folder.end() && path_at != path.end();
}

// `action` ("run", "use") `shown` is refused: why, and the way out.
Result<void> refuse(std::string_view action, const fs::path& shown, std::string_view why, std::string_view mend) {
    return fail(AppError::game(
        fmt::format("The launcher won't {} {}: {} - {}", action, path_display_text(shown), why, mend)));
}

// Why `found`, in the `tree` judged, is not to be trusted, and how the user mends it: `repair` is
// what is done after the entry is moved aside or others' write access is taken away (none:
// nothing more).
std::pair<std::string, std::string> untrusted_reason(const UntrustedEntry& found, const fs::path& tree,
                                                     std::string_view repair) {
    const std::string entry = path_display_text(found.entry);
    const auto then = [repair](std::string_view first) {
        return repair.empty() ? std::string(first) : fmt::format("{}, then {}", first, repair);
    };
    if (!found.shared) {
        // The install makes no links: whatever one leads to is not what it put there.
        if (found.entry == tree) return {fmt::format("{} is a link", entry), then("move it aside")};
        return {fmt::format("{} is a link that leads out of {}", entry, path_display_text(tree)),
                then("move it aside")};
    }
    const auto reason = shared_folder_reason(*found.shared);
    if (!reason) {
        return {fmt::format("who may change {} can't be checked", entry),
                repair.empty() ? std::string("move it aside") : std::string(repair)};
    }
    const std::string why = fmt::format("other users can change {} ({})", entry, *reason);
    if (found.shared->by == SharedBy::Owner) return {why, then("move it aside")};
    // Taking the named entry away leaves its default twin, which is what counts here.
    if (found.shared->by_default_entries) {
        return {why, then(fmt::format("remove the default entries (setfacl -k {})", shell_quoted(entry)))};
    }
    return {why, then("remove their write access")};
}

// Refuses `program` when anything in the whole `tree` it is run from is not to be trusted; a tree
// found sound is added to `walked` when given.
Result<void> check_program_tree(const fs::path& program, const fs::path& tree, std::vector<WalkedTree>* walked) {
    std::vector<WalkedEntry> taken;
    const auto found = find_untrusted_entry(tree, TreeLinks::StayInside, walked ? &taken : nullptr);
    if (!found) {
        if (walked) walked->push_back(WalkedTree{.root = tree, .entries = std::move(taken)});
        return {};
    }
    const auto [why, mend] = untrusted_reason(*found, tree, kRepair);
    return refuse("run", program, why, mend);
}

// The folder right below the resolved `home` that holds the resolved `program`; none when it lies
// elsewhere. The program itself right in `home` has no folder of its own there: it is its own tree.
std::optional<fs::path> top_folder_below(const fs::path& home, const fs::path& program) {
    const auto [home_end, at] = std::ranges::mismatch(home, program);
    if (home_end != home.end() || at == program.end()) return std::nullopt;
    return home / *at;
}

// `shown` is refused: others can change `shared`, on the way to it or in it.
Result<void> refuse_shared(std::string_view action, const fs::path& shown, const SharedFolder& shared) {
    const auto [why, mend] =
        untrusted_reason(UntrustedEntry{.entry = shared.folder, .shared = shared, .leads_to = {}}, {}, kRepair);
    return refuse(action, shown, why, mend);
}

// Who other than the user could change what `resolved` names, from the resolved data folder down:
// the folders on the way, the links followed and the entry itself. Of a path whose end is not
// there, the part that is: whoever may make entries there could make the rest.
std::optional<SharedFolder> shared_on_the_way(const fs::path& data, ResolvedPath resolved) {
    // A part that is missing is no link, so every link followed lies on the part that is there.
    resolved.path = nearest_existing_ancestor(resolved.path);
    return find_shared_inside(data, resolved, ::geteuid(), system_account_database());
}

// `program` of `kind`, with `data` the data folder as resolved: the launcher's own, below the home
// of its kind, and nothing on the way to it another account's to change.
Result<void> check_own_program_in(const fs::path& data, LaunchedProgram kind, const fs::path& program) {
    const auto resolved = resolve_path(program);
    if (!resolved) return refuse("run", program, "its path can't be followed", kRepair);
    // Judged against the data folder's own entry by name: a builds folder that is itself a link
    // leads out as surely as the program's path does.
    if (!lies_below(resolved->path, home_of(data, kind))) {
        return refuse("run", program, fmt::format("it lies outside {}", home_name(kind)), kRepair);
    }
    const auto shared = find_shared_inside(data, *resolved, ::geteuid(), system_account_database());
    if (!shared) return {};
    return refuse_shared("run", program, *shared);
}

// A program of `kind` that the build records, with `data` the data folder as resolved. What a launch
// hands the game is decided apart from this check, and a file that is missing as it looks may be
// back when the game starts it: so the whole folder it was installed in below the home of its kind
// is judged whenever it is recorded, and the way to it as far as it exists.
Result<void> check_recorded(const fs::path& data, LaunchedProgram kind, const std::optional<std::string>& path,
                            std::vector<WalkedTree>* walked) {
    if (!path) return {};
    const auto resolved = resolve_path(*path);
    if (!resolved) return refuse("run", *path, "its path can't be followed", kRepair);
    const auto top = top_folder_below(home_of(data, kind), resolved->path);
    if (!top) return refuse("run", *path, fmt::format("it lies outside {}", home_name(kind)), kRepair);
    if (const auto shared = shared_on_the_way(data, *resolved)) {
        return refuse_shared("run", *path, *shared);
    }
    return check_program_tree(*path, *top, walked);
}

// The build's vanilla resources, which the game reads and the launch writes the build's own assets
// into: only the folder the install makes below the versions folder, judged whole, with the way to
// it as far as it exists (the launch makes the rest).
Result<void> check_resources(const fs::path& data, const fs::path& resources) {
    const auto resolved = resolve_path(resources);
    if (!resolved) return refuse("use", resources, "its path can't be followed", kRepair);
    if (!lies_below(resolved->path, make_data_paths(data, data, {}).versions_dir)) {
        return refuse("use", resources, "it lies outside the launcher's versions folder", kRepair);
    }
    if (const auto shared = shared_on_the_way(data, *resolved)) {
        return refuse_shared("use", resources, *shared);
    }
    if (const auto found = find_untrusted_entry(resolved->path)) {
        const auto [why, mend] = untrusted_reason(*found, resolved->path, kRepair);
        return refuse("use", resources, why, mend);
    }
    return {};
}

}  // namespace

Result<void> check_own_program(const fs::path& data_dir, LaunchedProgram kind, const fs::path& program) {
    const auto resolved_data = resolve_path(data_dir);
    if (!resolved_data) return refuse("run", program, "its path can't be followed", kRepair);
    return check_own_program_in(resolved_data->path, kind, program);
}

Result<void> check_launched_programs(const fs::path& data_dir, const fs::path& executable, const InstalledBuild& build,
                                     std::vector<WalkedTree>* walked) {
    // Resolved once: every judgment below is made from the same data folder.
    const auto resolved_data = resolve_path(data_dir);
    if (!resolved_data) return refuse("run", executable, "its path can't be followed", kRepair);
    const fs::path& data = resolved_data->path;
    // A tree others could change owes a check by its hashes, whatever access is taken away later:
    // a file they wrote, or hold open to write, would match its record by then.
    const auto owed = [&](Result<void> refused, const fs::path& program) {
        drop_install_record_of(data_dir, build, program);
        return refused;
    };
    if (auto own = check_own_program_in(data, LaunchedProgram::GameBuild, executable); !own) return owed(own, executable);
    // The build's whole folder: the game loads what lies beside its program.
    if (auto whole = check_program_tree(executable, build.dir, walked); !whole) return owed(whole, executable);
    if (auto java = check_recorded(data, LaunchedProgram::JavaRuntime, build.java, walked); !java)
        return owed(java, *build.java);
    if (auto jar = check_recorded(data, LaunchedProgram::ServerJar, build.server_jar, walked); !jar)
        return owed(jar, *build.server_jar);
    if (auto resources = check_resources(data, build.resources_dir); !resources) return resources;
    // It names what runs; Verify files writes it anew, the user's alone.
    const fs::path index = data_dir / kInstalledIndexFile;
    if (const auto found = find_untrusted_entry(index)) {
        const auto [why, mend] = untrusted_reason(*found, index, kRepair);
        return refuse("use", index, why, mend);
    }
    return {};
}

namespace {

constexpr std::string_view kSetAsideSuffix = ".set-aside";

// Renames `file` in its own folder to the first free "<name>.set-aside", "<name>.set-aside-2", ...,
// never replacing an earlier one and following no link; with all of them taken, into a fresh
// folder beside it. Gives the new path, none when it can't.
std::optional<fs::path> set_aside(const fs::path& file) {
    auto folder = PrivateFolder::open(file.parent_path());
    auto aside = folder ? folder->set_aside(file, FreeName{.stem = file.filename().string() + std::string(kSetAsideSuffix),
                                                           .ending = {}})
                        : Result<fs::path>(fail(folder.error()));
    if (!aside) {
        std::fprintf(stderr, "[launch] %s could not be set aside: %s\n", path_display_text(file).c_str(),
                     app_error_message(aside.error()).c_str());
        return std::nullopt;
    }
    return *aside;
}

// Whether what others could have written in `found` is to be taken out of use: another account's
// entry, or one another account may write (a link of the user's own is the user's choice).
bool others_could_have_written(const fs::path& file, const UntrustedEntry& found) {
    if (found.shared) return found.shared->by != SharedBy::Unknown;
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

}  // namespace

std::vector<StoredLaunchFile> launcher_stored_files(const fs::path& app_dir) {
    return {{app_dir / "settings.json", "the launcher writes its settings there anew", StoredFileRole::Settings},
            {app_dir / "accounts.json", "the launcher writes its list of accounts there anew",
             StoredFileRole::Accounts}};
}

Result<void> check_stored_launch_files(const std::vector<StoredLaunchFile>& files,
                                       const std::vector<fs::path>& folders, const fs::path& app_dir) {
    const auto refuse_stored = [](const fs::path& shown, const UntrustedEntry& found) {
        if (!found.shared) return refuse("use", shown, "it is a link", "put what it leads to in its place");
        const auto [why, mend] = untrusted_reason(found, shown, {});
        return refuse("use", shown, why, mend);
    };
    // Write on a folder only lets others replace its files, and a file replaced is theirs, which
    // the files' own check below then takes out of use: taking that access away is enough. Default
    // entries hand write only to what is made in the folder later, and what is made so carries
    // the entry, which the same check finds.
    for (const fs::path& folder : folders) {
        if (auto found = judge_entry_alone(folder)) return refuse_stored(folder, *found);
    }
    for (const StoredLaunchFile& stored : files) {
        const fs::path& file = stored.file;
        const auto found = find_untrusted_entry(file);
        if (!found) continue;
        if (!others_could_have_written(file, *found)) return refuse_stored(file, *found);
        // What others could write may say anything, whatever access is left now: it is never read
        // again as it is. Kept beside, for the user to look at.
        const std::string why =
            found->shared ? fmt::format("other users can change it ({})", *shared_folder_reason(*found->shared))
                          : std::string("it is a link of another account's");
        const auto aside = set_aside(file);
        if (!aside) return refuse("use", file, why, "move it aside");
        keep_set_aside(app_dir, SetAsideFile{.role = stored.role,
                                             .file = path_display_text(file),
                                             .set_aside_as = path_display_text(*aside)});
        return refuse("use", file, why,
                      fmt::format("it is set aside as {}, and {}; look at what it holds before you use any of it again",
                                  path_display_text(aside->lexically_relative(file.parent_path())), stored.anew));
    }
    return {};
}

}  // namespace vorn
