#pragma once

// Installing catalogue mods with their dependencies: plan, check, download every package to its
// part file, then move them all into place at once.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "mods/mod_catalog.h"
#include "mods/mod_index.h"
#include "mods/package_part.h"

namespace vorn {

struct AppState;

// The game, the launcher, its client and the Java runtime: never looked up, never planned.
inline constexpr std::array<std::string_view, 4> RESERVED_DEPENDENCY_IDS = {"minecraft", "vorn", "tavrik", "java"};

// Whether the mod is, or provides, the id.
bool mod_answers_to(const InstalledMod& mod, std::string_view id);

// Whether `other` (a different mod) depends on something the target answers to.
bool depends_on_mod(std::string_view target_id, const InstalledMod& target, const InstalledMod& other);

struct PendingRequirement {
    std::string id;  // also the catalogue slug
    VersionRequirement requirement;
    bool dependency = false;
    std::optional<std::string> exact;
};

struct PlannedMod {
    ModVersion version;
    std::string id;  // as requested; becomes the record's slug
    bool dependency = false;
};

// By requested id, in ascending byte order; every later step walks it in this order.
using ModPlan = std::map<std::string, PlannedMod>;

// The planning walk, breadth-first over the "depends" of every chosen version, without I/O: the
// caller asks for the next entry that needs the catalogue, fetches its versions and hands them
// back. A plan is bounded in packages and in published bytes, and refused before any download
// when it would pass either bound.
class ModPlanner {
public:
    // `force` makes the requested mod be planned even when an installed mod already satisfies it.
    ModPlanner(std::string slug, std::optional<std::string> exact, bool force, std::vector<InstalledMod> installed,
               std::optional<std::string> minecraft_version);

    // The next entry whose versions are needed, none when the plan is complete, or the conflict
    // that ends planning.
    Result<std::optional<PendingRequirement>> next();

    // The catalogue's versions for the entry `next` gave, or the failure of fetching them.
    Result<void> take_versions(Result<std::vector<ModVersion>> versions);

    const ModPlan& plan() const { return plan_; }
    const std::vector<InstalledMod>& installed() const { return installed_; }
    // The installed mods the plan leaves in place, in listing order.
    std::vector<InstalledMod> kept() const;

private:
    std::string root_;  // the slug asked for, which bound messages name
    std::deque<PendingRequirement> queue_;
    std::optional<PendingRequirement> current_;
    bool root_taken_ = false;
    bool current_is_root_ = false;
    bool forced_;
    std::vector<InstalledMod> installed_;
    std::optional<std::string> minecraft_version_;
    ModPlan plan_;
    std::uint64_t planned_bytes_ = 0;  // the published sizes of the plan's packages
};

// Refuses a plan whose versions break a kept or planned mod, or that would give a kept mod a
// version of its dependency it does not accept.
Result<void> check_mod_plan(const ModPlan& plan, const std::vector<InstalledMod>& kept);

// The file each package of the plan takes in the mods folder, in plan order. Refuses an unsafe
// name, and a name that an installed mod with another id, or an earlier package of the plan,
// already has: putting the package there would destroy that mod's file.
Result<std::vector<std::string>> package_file_names(const ModPlan& plan, const std::vector<InstalledMod>& installed);

// One verified package, waiting in its part file until every package of the plan is verified.
struct DownloadedPackage {
    PlannedMod planned;
    std::filesystem::path part;
    // The part file that was verified: the write moves nothing else into place.
    dev_t part_device = 0;
    ino_t part_inode = 0;
    std::string sha256;  // lower-case hex
    ModMetadata metadata;
    // Kept open until the plan ends, so that its lock marks the part file as in use.
    std::shared_ptr<PackagePart> file;
};

// Checks a complete part file against the catalogue's version: its published SHA-256, the package
// rules and the catalogue's id. Forces the file to disk first, so that it can be renamed into
// place as it is. Blocks: call it on the blocking pool.
Result<DownloadedPackage> verify_downloaded_package(PlannedMod planned, PackagePart& part);

// Moves verified packages into a mods folder and records them in its index; the records written,
// in plan order. Every name and part file is checked against the index as it is now before the
// first one moves, and files of replaced mods go only once the new index is written. The caller
// holds the folder's lock. Blocks: call it on the blocking pool.
Result<std::vector<InstalledMod>> write_downloaded_packages(const std::filesystem::path& mods_dir,
                                                            const std::vector<DownloadedPackage>& packages);

// Installs a catalogue mod (at an exact version, or the one the choice picks) with everything it
// needs into a profile; the records written, in plan order.
boost::asio::awaitable<Result<std::vector<InstalledMod>>> resolve_and_install(AppState& st, std::string profile_id,
                                                                              std::string slug,
                                                                              std::optional<std::string> exact,
                                                                              bool force);

}  // namespace vorn
