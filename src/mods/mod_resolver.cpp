/*
 * Installs a catalogue mod with its dependencies by planning, checking, downloading and then
 * writing. resolve_and_install runs ModPlanner in a loop: next() gives a requirement, the
 * catalogue is asked for its versions, and take_versions() plans one and queues what it depends
 * on. The finished plan is checked against the mods it leaves in place, and its file names are
 * settled, before the first download starts. Each package goes into a part file and is verified
 * there, and the renames begin only when the whole plan has passed. The write phase reads the
 * index afresh under the folder's lock, so it does not rely on the listing the plan was made from.
 */
#include "mods/mod_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_mods.h"
#include "app/app_state.h"
#include "fsutil/file_hash.h"
#include "installer/watched_transfer.h"
#include "mods/mod_package.h"
#include "mods/mod_version_choice.h"
#include "mods/version_requirement.h"
#include "profiles/profile_store.h"
#include "runtime/blocking.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMockPackagePrefix = "mock://mods/";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kAnyVersion = "*";
constexpr std::string_view kCatalogSource = "catalog";
// Inclusive: a package of exactly 512 MiB may be installed.
constexpr std::uint64_t kMaxPackageBytes = 536'870'912;
// One install, its dependencies included, waits on disk whole before it moves into place: a
// catalogue may not make it grow without end. Both bounds are inclusive.
constexpr std::size_t kMaxPlanPackages = 64;
// Four packages of the largest permitted size, 4 x 536,870,912 bytes, fill this bound exactly.
constexpr std::uint64_t kMaxPlanBytes = 2'147'483'648;  // 2 GiB
// Used only to word the refusal: 2,147,483,648 / 1,073,741,824 prints as 2 GiB.
constexpr std::uint64_t kBytesPerGib = 1'073'741'824;
constexpr std::uint16_t kStatusNotFound = 404;
// Both ends belong to the failed range, so 400 and 599 are failures and 200 is not.
constexpr std::uint16_t kFirstFailedStatus = 400;
constexpr std::uint16_t kLastFailedStatus = 599;
// The checks of the downloaded packages and the write phase run on a pool of the operation's own,
// one step after another.
constexpr std::size_t kBlockingThreads = 1;
// The time the mock pretends a package download takes.
constexpr std::chrono::milliseconds kMockDownloadDelay{350};

// Call it directly after the failed system call, since a later library call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The ids are compared byte for byte, so `Java` would not count as reserved.
bool is_reserved_dependency(std::string_view id) {
    return std::ranges::find(RESERVED_DEPENDENCY_IDS, id) != RESERVED_DEPENDENCY_IDS.end();
}

// Looks at the `provides` list alone. A mod's own id is not found here, which is why the planner
// tries the plan's key first.
bool provides(const ModMetadata& metadata, std::string_view id) {
    return std::ranges::find(metadata.provides, id) != metadata.provides.end();
}

AppError conflicting_versions(std::string_view id, std::string_view planned, const VersionRequirement& requirement) {
    return AppError::conflict(fmt::format("Mods need conflicting versions of `{}`: {} is planned but {} is required", id,
                                          planned, requirement_text(requirement)));
}

// For a mod already installed the caller passes its display name as `other`, for a planned one its
// metadata id.
AppError incompatible(std::string_view id, std::string_view version, std::string_view other,
                      std::string_view other_version) {
    return AppError::conflict(fmt::format("{} {} is incompatible with {} {}", id, version, other, other_version));
}

}  // namespace

// A match through `provides` carries no version, so callers hold the requirement against the mod's
// own version.
bool mod_answers_to(const InstalledMod& mod, std::string_view id) {
    return mod.id == id || std::ranges::find(mod.provides, id) != mod.provides.end();
}

// Only the ids in `depends` count, not the versions they ask for. The first test keeps a mod from
// being its own dependent, which could happen when it depends on an id that it also provides.
bool depends_on_mod(std::string_view target_id, const InstalledMod& target, const InstalledMod& other) {
    if (other.id == target_id) return false;
    return std::ranges::any_of(other.depends, [&](const auto& entry) { return mod_answers_to(target, entry.first); });
}

// ---- planning ----------------------------------------------------------------------------------

ModPlanner::ModPlanner(std::string slug, std::optional<std::string> exact, bool force,
                       std::vector<InstalledMod> installed, std::optional<std::string> minecraft_version)
    : root_(slug),
      forced_(force || exact.has_value()),
      installed_(std::move(installed)),
      minecraft_version_(std::move(minecraft_version)) {
    // The requested mod enters the queue like a dependency, but accepts any version unless an
    // exact one is given. An exact version also sets forced_, so that it is planned even when the
    // installed version would do. The slug is moved only here, after root_ has taken its copy.
    queue_.push_back(PendingRequirement{
        .id = std::move(slug), .requirement = Json(kAnyVersion), .dependency = false, .exact = std::move(exact)});
}

// Drops entries from the front of the queue until one needs the catalogue. Planned mods are asked
// before installed ones, because an installed version that the plan replaces must no longer
// satisfy anything.
Result<std::optional<PendingRequirement>> ModPlanner::next() {
    while (!queue_.empty()) {
        PendingRequirement r = std::move(queue_.front());
        queue_.pop_front();
        // The flag is set before any entry can be skipped, so only the very first entry taken from
        // the queue can count as the requested mod.
        const bool root = !root_taken_;
        root_taken_ = true;

        // The requirement is dropped unread; a reserved id can neither cause a conflict nor use up
        // a place in the plan.
        if (is_reserved_dependency(r.id)) continue;

        const PlannedMod* planned = nullptr;
        if (auto it = plan_.find(r.id); it != plan_.end()) {
            planned = &it->second;
        } else {
            // No plan entry was requested under this id, so a planned mod that provides it will
            // do. The map's order decides between several: the one with the lowest key is taken.
            for (const auto& [key, candidate] : plan_) {
                if (provides(candidate.version.metadata, r.id)) {
                    planned = &candidate;
                    break;
                }
            }
        }
        // A planned version is final and the walk does not go back. If `lib` 2.1.0 is planned and
        // a later entry accepts only 1.x, planning ends in a conflict, even if some other version
        // of `lib` would suit both.
        if (planned != nullptr) {
            if (requirement_matches(r.requirement, planned->version.version)) continue;
            return fail(conflicting_versions(r.id, planned->version.version, r.requirement));
        }

        // Forcing reaches only the requested mod; its dependencies are still met by installed mods
        // where their versions match. An installed mod with a version that does not match falls
        // through and is looked up in the catalogue.
        if (!(root && forced_)) {
            // Only the first installed mod that answers is asked: a second one does not rescue it.
            auto installed = std::ranges::find_if(installed_, [&](const InstalledMod& m) { return mod_answers_to(m, r.id); });
            if (installed != installed_.end() && requirement_matches(r.requirement, installed->version)) continue;
        }

        // The planner keeps its own copy of the entry, because the caller hands back only the
        // versions and not what they were fetched for.
        current_is_root_ = root;
        current_ = r;
        return std::optional<PendingRequirement>(std::move(r));
    }
    // Success without a value means that planning is complete, which the caller must tell apart
    // from a failure.
    return std::optional<PendingRequirement>();
}

// Call it once for each entry that next() gives. The entry is cleared on the way in, so a second
// call without another next() ends in an internal error.
Result<void> ModPlanner::take_versions(Result<std::vector<ModVersion>> versions) {
    if (!current_) return fail(AppError::internal("versions arrived for no requested mod"));
    PendingRequirement r = std::move(*current_);
    current_.reset();
    // A 404 means that the catalogue does not know the mod, so the message names the requirement
    // that led there. Other failures pass through unchanged.
    if (!versions) {
        if (versions.error().kind == ErrorKind::Api && versions.error().status == kStatusNotFound) {
            return fail(AppError::not_found(fmt::format("Requires `{}` {}, which is not in the Vorn mod catalogue", r.id,
                                                        requirement_text(r.requirement))));
        }
        return fail(versions.error());
    }
    // Only the entry queued by the constructor can carry an exact version; dependencies go by
    // their requirement and the Minecraft version.
    auto chosen = choose_mod_version(std::move(*versions), r.requirement, minecraft_version_, r.exact);
    if (!chosen) {
        if (minecraft_version_) {
            return fail(AppError::conflict(fmt::format("No version of `{}` matching {} supports Minecraft {}", r.id,
                                                       requirement_text(r.requirement), *minecraft_version_)));
        }
        return fail(AppError::conflict(
            fmt::format("No version of `{}` matches {}", r.id, requirement_text(r.requirement))));
    }
    // Tested before the package is added: with 63 planned the 64th still fits, and with 64 planned
    // the next one is refused.
    if (plan_.size() >= kMaxPlanPackages) {
        return fail(AppError::invalid(
            fmt::format("Installing `{}` would take more than {} mod packages", root_, kMaxPlanPackages)));
    }
    // planned_bytes_ never passes the bound, so this subtraction cannot wrap, whereas adding a
    // huge published size to the total could. With 2,000,000,000 bytes planned, a package of up to
    // 147,483,648 bytes still fits.
    if (chosen->size > kMaxPlanBytes - planned_bytes_) {
        return fail(AppError::invalid(fmt::format("Installing `{}` would download more than {} GiB of mod packages",
                                                  root_, kMaxPlanBytes / kBytesPerGib)));
    }
    planned_bytes_ += chosen->size;
    // Queued at the back, so the walk finishes one level of dependencies before the next. This has
    // to come before the chosen version is moved into the plan below.
    for (const auto& [key, requirement] : chosen->metadata.depends) {
        queue_.push_back(PendingRequirement{.id = key, .requirement = requirement, .dependency = true, .exact = {}});
    }
    // The flag ends up in the index record, where it marks a mod that a later removal may take
    // along once nothing needs it.
    const bool dependency = r.dependency && !current_is_root_;
    std::string id = r.id;
    // The key is the id as requested, which next() looks up first. A separate copy is moved into
    // the key, so that r.id is still whole for the entry itself.
    plan_.insert_or_assign(std::move(id), PlannedMod{.version = std::move(*chosen), .id = r.id, .dependency = dependency});
    return {};
}

// An installed mod whose id is a key of the plan counts as replaced, so its old version and its
// own requirements stay out of check_mod_plan.
std::vector<InstalledMod> ModPlanner::kept() const {
    std::vector<InstalledMod> out;
    for (const auto& mod : installed_) {
        if (!plan_.contains(mod.id)) out.push_back(mod);
    }
    return out;
}

// ---- checking ----------------------------------------------------------------------------------

Result<void> check_mod_plan(const ModPlan& plan, const std::vector<InstalledMod>& kept) {
    for (const auto& [key, p] : plan) {
        const ModMetadata& b = p.version.metadata;
        // A match is bad news here, the reverse of `depends`: the plan is refused when the other
        // mod's version falls within the range listed as broken.
        for (const auto& [k, r] : b.breaks) {
            for (const auto& mod : kept) {
                if (mod_answers_to(mod, k) && requirement_matches(r, mod.version))
                    return fail(incompatible(b.id, b.version, mod.name, mod.version));
            }
            // Both loops run over the whole plan, so each pair is met from both sides and a
            // `breaks` entry in either mod is enough to refuse it.
            for (const auto& [other_key, q] : plan) {
                if (q.version.metadata.id == k && requirement_matches(r, q.version.version))
                    return fail(incompatible(b.id, b.version, q.version.metadata.id, q.version.version));
            }
        }
        // A new version can satisfy everything in the plan and still be wrong for a mod that
        // stays. If a kept mod accepts only `lib` 1.x and the plan brings `lib` 2.0.0, the install
        // is refused here.
        for (const auto& mod : kept) {
            auto needed = mod.depends.find(b.id);
            if (needed == mod.depends.end() || requirement_matches(needed->second, b.version)) continue;
            return fail(AppError::conflict(fmt::format("{} requires {} {}, but this would install {}", mod.name, b.id,
                                                       requirement_text(needed->second), b.version)));
        }
    }
    return {};
}

Result<std::vector<std::string>> package_file_names(const ModPlan& plan, const std::vector<InstalledMod>& installed) {
    std::vector<std::string> names;
    std::vector<std::string_view> ids;  // beside names: the mod of each
    // The n-th name belongs to the n-th entry of the plan. Both callers pair them by position, so
    // no entry may be skipped without failing.
    for (const auto& [key, p] : plan) {
        auto name = check_package_file_name(p.version.file_name);
        if (!name) return fail(name.error());
        const std::string& id = p.version.metadata.id;
        // The mod's id goes along because an update may take over the file name that its own older
        // version holds.
        if (auto free = check_file_name_free(installed, id, *name); !free) return fail(free.error());
        // Two packages of one plan may not share a name, or the second rename would replace the
        // first file. The offset of the hit also finds the owner: a match at names[1] belongs to
        // ids[1].
        if (auto before = std::ranges::find(names, *name); before != names.end()) {
            return fail(file_name_conflict(id, *name, ids[static_cast<std::size_t>(before - names.begin())]));
        }
        // The views in ids point into the plan, which outlives this call, while the name is moved
        // only after its last use above.
        names.push_back(std::move(*name));
        ids.push_back(id);
    }
    return names;
}

// ---- downloading -------------------------------------------------------------------------------

Result<DownloadedPackage> verify_downloaded_package(PlannedMod planned, PackagePart& part) {
    if (::fsync(part.fd()) != 0) return fail(error_from_io(last_error()));
    part.finish_writing();
    // The identity is read from the open descriptor and not from the path, so it belongs to the
    // very file that is verified here. write_downloaded_packages compares the path with it before
    // moving anything.
    struct stat identity {};
    if (::fstat(part.fd(), &identity) != 0) return fail(error_from_io(last_error()));

    // A reference into `planned`, which therefore may not be moved before the return.
    const ModVersion& version = planned.version;
    std::string digest = part.digest_hex();
    // The digest comes before the package is opened as a mod, so the reader below only meets bytes
    // that match the published digest.
    if (!hex_digests_equal(digest, version.sha256))
        return fail(AppError::integrity(fmt::format("{} does not match its published SHA-256", version.file_name)));
    auto metadata = verify_mod_package_file(part.fd());
    if (!metadata) return fail(metadata.error());
    // A matching digest does not show that the catalogue listed the package under the right id,
    // and the index record is built from the package's own metadata.
    if (metadata->id != version.metadata.id) {
        return fail(AppError::integrity(fmt::format("package id `{}` does not match the catalogue id `{}`",
                                                    metadata->id, version.metadata.id)));
    }
    // `file` stays empty here because this function holds only a reference; download_package puts
    // the shared handle in afterwards.
    return DownloadedPackage{.planned = std::move(planned),
                             .part = part.path(),
                             .part_device = identity.st_dev,
                             .part_inode = identity.st_ino,
                             .sha256 = std::move(digest),
                             .metadata = std::move(*metadata),
                             .file = nullptr};
}

namespace {

// A package the mock catalogue published: built here from its fixture, as the catalogue built it.
boost::asio::awaitable<Result<void>> mock_package(const AppState& st, std::string_view rest, PackagePart& part) {
    // A mock URL is honoured only while mock mode is on, so a catalogue answer outside it cannot
    // put a fixture in the mods folder.
    if (!st.api || !st.api->mock_mode.load()) co_return fail(AppError::integrity("mock package outside mock mode"));
    // Split at the first slash: `abc/1.2.0` gives the slug `abc` and the version `1.2.0`, and any
    // further slash stays in the version.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) co_return fail(AppError::invalid("bad mock url"));
    const std::string slug(rest.substr(0, slash));
    const std::string version(rest.substr(slash + 1));
    const Json* mod = mock_find_mod(slug);
    if (mod == nullptr) co_return fail(AppError::not_found(slug));

    // Waiting on a timer suspends the coroutine and leaves its thread free, where a sleep would
    // hold it.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kMockDownloadDelay);
    co_await timer.async_wait(boost::asio::use_awaitable);

    const Json& fixture_slug = json_member(*mod, "slug");
    const std::string id = fixture_slug.is_string() ? fixture_slug.get<std::string>() : slug;
    const Json& depends = json_member(*mod, "depends");
    auto bytes = build_mock_mod_package(id, version, depends);
    if (!bytes) co_return fail(bytes.error());
    if (!part.append(*bytes)) co_return fail(*part.failure());
    co_return Result<void>{};
}

// The package over https, into its part file. The body may not grow past the published size: a
// longer one cannot be the published package, and stopping early bounds what a server can make
// the launcher write. Redirects stay on https as well.
boost::asio::awaitable<Result<void>> https_package(const AppState& st, const ModVersion& version,
                                                   std::shared_ptr<PackagePart> part) {
    if (!st.api || !st.api->http) co_return fail(AppError::internal("no HTTP client"));

    // Shared, because the sink is moved away with the request while this coroutine still has to
    // read the flag after the transfer.
    auto overran = std::make_shared<bool>(false);
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = version.file_url;
    request.allow_plain_http = false;
    request.sink = [part, overran, limit = version.size](std::string_view chunk) {
        // Tested before the chunk is appended, so an overlong body never reaches the file. With
        // 900 of 1,000 published bytes in the part, a chunk of 200 is refused whole.
        if (body_passes_limit(part->size(), chunk.size(), limit)) {
            *overran = true;
            return false;
        }
        return part->append(chunk);
    };
    auto pending = send_watched(*st.api->http, std::move(request), nullptr, kTransferStallLimit);
    auto watched = co_await std::move(pending);
    // The sink's own reasons are asked before the transfer's result, so that an overlong body or a
    // failed disk write is reported as such and not as a network error.
    if (*overran) {
        co_return fail(AppError::integrity(fmt::format("{} does not match its published SHA-256", version.file_name)));
    }
    if (part->failure()) co_return fail(*part->failure());
    if (!watched.result) co_return fail(error_from_http(watched.result.error()));
    const auto status = watched.result->status;
    // An answer with an error status is still a result of the transfer, so it has to be turned
    // into a failure here.
    if (status >= kFirstFailedStatus && status <= kLastFailedStatus) {
        co_return fail(error_from_http(
            HttpFailure{HttpFailureClass::Other, fmt::format("HTTP status {}", status), version.file_url}));
    }
    co_return Result<void>{};
}

// Downloads the package into the part file at `part_path`, which joins the plan's parts, and
// verifies it there.
boost::asio::awaitable<Result<DownloadedPackage>> download_package(const AppState& st, BlockingPool& pool,
                                                                   PlannedMod planned, fs::path part_path,
                                                                   UnplacedParts& plan_parts) {
    // A copy that lives in the coroutine's frame: mock_package holds a view into it while it is
    // awaited.
    const std::string url = planned.version.file_url;
    const bool mock = url.starts_with(kMockPackagePrefix);
    if (!mock && !url.starts_with(kHttpsPrefix)) co_return fail(AppError::integrity("mod download must use https"));
    // Judged by the published size before a part file exists: 536,870,912 bytes pass and
    // 536,870,913 are refused.
    if (!mock && planned.version.size > kMaxPackageBytes) co_return fail(AppError::invalid("mod package is too large"));

    // The part is entered in the launcher's record, which waits for the disk.
    auto make_part = [part_path = std::move(part_path), record = mod_part_record_file(st.paths)]() mutable {
        return PackagePart::create(std::move(part_path), std::move(record));
    };
    auto part = co_await run_blocking(pool, std::move(make_part));
    if (!part) co_return fail(part.error());
    // Registered before the first byte arrives, so that a failure on any path below still leaves
    // the part to the plan's clean-up.
    plan_parts.parts.push_back(*part);
    Result<void> fetched;
    if (mock) {
        auto pending = mock_package(st, std::string_view(url).substr(kMockPackagePrefix.size()), **part);
        fetched = co_await std::move(pending);
    } else {
        auto pending = https_package(st, planned.version, *part);
        fetched = co_await std::move(pending);
    }
    if (!fetched) co_return fail(fetched.error());

    // Named: g++ 12 destroys a temporary lambda with captures twice inside co_await.
    auto verify = [planned = std::move(planned), part = *part]() mutable {
        return verify_downloaded_package(std::move(planned), *part);
    };
    auto verified = co_await run_blocking(pool, std::move(verify));
    // Only a verified package carries the handle on; after a failure the part remains with the
    // plan's parts alone.
    if (verified) verified->file = std::move(*part);
    co_return verified;
}

}  // namespace

// ---- writing -----------------------------------------------------------------------------------

Result<std::vector<InstalledMod>> write_downloaded_packages(const fs::path& mods_dir,
                                                            const std::vector<DownloadedPackage>& packages) {
    // Read again under the caller's lock, since other operations may have changed the index while
    // the packages were downloading.
    std::vector<InstalledMod> index = read_mod_index(mods_dir);

    // Every name and part file is checked before the first one moves, so that a bad one further
    // down the plan cannot leave the packages before it half installed. The names are checked
    // again because an import may have taken one since the plan was made.
    ModPlan plan;
    // Rebuilt to run the same name check as before the downloads. The map sorts by requested id,
    // so `packages` must come in plan order with distinct ids for names[i] to belong to
    // packages[i].
    for (const DownloadedPackage& d : packages) plan.insert_or_assign(d.planned.id, d.planned);
    auto names = package_file_names(plan, index);
    if (!names) return fail(names.error());
    for (const DownloadedPackage& d : packages) {
        // lstat does not follow links, so a symbolic link put at the path fails the regular-file
        // test. Device and inode together tell whether it is still the file that was verified.
        struct stat now {};
        if (::lstat(d.part.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != d.part_device ||
            now.st_ino != d.part_inode) {
            return fail(AppError::integrity(
                fmt::format("{} changed after it was verified", d.planned.version.file_name)));
        }
    }

    std::vector<InstalledMod> written;
    std::vector<std::string> replaced_files;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const DownloadedPackage& d = packages[i];
        const std::string& name = (*names)[i];
        // The part file is on disk already; the index write below flushes the folder, which makes
        // this rename last as well.
        std::error_code ec;
        // A rename replaces a file that already has this name; the name check allows that only for
        // the same mod's older file.
        fs::rename(d.part, mods_dir / name, ec);
        if (ec) return fail(error_from_io(ec));

        // A mod stays a dependency only if it was one and is again installed as one. One the user
        // asked for earlier keeps that standing when a plan pulls it in, and a former dependency
        // gains it when requested by name.
        bool dependency = d.planned.dependency;
        if (auto older = std::ranges::find(index, d.metadata.id, &InstalledMod::id); older != index.end()) {
            dependency = older->dependency && dependency;
            // With an unchanged name the rename has already replaced the old file, and removing
            // that name later would delete the new package.
            if (older->file_name != name) replaced_files.push_back(older->file_name);
            index.erase(older);
        }
        // The record is built from the metadata read out of the package, with the requested id as
        // its slug.
        InstalledMod record = installed_mod_from_metadata(d.metadata, d.planned.id, name, d.sha256, dependency,
                                                          std::string(kCatalogSource));
        index.push_back(record);
        written.push_back(std::move(record));
    }
    if (auto saved = write_mod_index(mods_dir, index); !saved) return fail(saved.error());

    // Only now that the index names the new files do the old ones go: a failure before this point
    // leaves every older package where it was. A name the new index uses again stays.
    for (const std::string& file : replaced_files) {
        const bool still_used = std::ranges::any_of(index, [&](const InstalledMod& m) { return m.file_name == file; });
        // These names come from the index on disk, so one that is not a plain file name is left
        // alone and not joined to the folder's path.
        if (still_used || !is_plain_file_name(file)) continue;
        std::error_code ignored;
        // A failed removal does not fail the install, because the new files and the index are
        // already in place.
        fs::remove(mods_dir / file, ignored);
    }
    return written;
}

// ---- the whole operation -----------------------------------------------------------------------

boost::asio::awaitable<Result<std::vector<InstalledMod>>> resolve_and_install(AppState& st, std::string profile_id,
                                                                              std::string slug,
                                                                              std::optional<std::string> exact,
                                                                              bool force) {
    // The strings are taken by value and so survive every suspension, but `st` is a reference and
    // must outlive the whole operation.
    auto mods_dir = profile_mods_dir(st, profile_id);
    if (!mods_dir) co_return fail(mods_dir.error());
    auto profile = load_profile(st.profiles, profile_id);
    if (!profile) co_return fail(profile.error());
    // The jobs given to this pool refer to locals of the coroutine, which works because each one
    // is awaited before the coroutine goes on.
    BlockingPool pool(kBlockingThreads);
    // The listing may adopt, and so read, whole packages.
    auto look = [&st, &profile_id, mods_dir = *mods_dir] {
        // Part files left by earlier plans are dealt with before the listing looks at the folder.
        remove_leftover_part_files(mods_dir, mod_part_record_file(st.paths));
        return list_installed_mods(st, profile_id);
    };
    auto installed = co_await run_blocking(pool, std::move(look));
    if (!installed) co_return fail(installed.error());
    auto minecraft_pending = profile_minecraft_version(st, *profile);
    std::optional<std::string> minecraft_version = co_await std::move(minecraft_pending);

    ModPlanner planner(std::move(slug), std::move(exact), force, std::move(*installed), std::move(minecraft_version));
    // If A depends on B and `java`, and neither A nor B is installed, the first round plans A and
    // queues both, another plans B, and `java` is dropped inside next(). The queue is then empty
    // and the loop ends.
    for (;;) {
        auto wanted = planner.next();
        if (!wanted) co_return fail(wanted.error());
        if (!*wanted) break;
        auto fetching = fetch_mod_versions(*st.api, (*wanted)->id);
        auto versions = co_await std::move(fetching);
        if (auto taken = planner.take_versions(std::move(versions)); !taken) co_return fail(taken.error());
    }

    // kept() depends on the finished plan, so this check has to wait until the loop is done.
    if (auto checked = check_mod_plan(planner.plan(), planner.kept()); !checked) co_return fail(checked.error());
    // Settled before any download, so that a name clash costs no transfer.
    auto names = package_file_names(planner.plan(), planner.installed());
    if (!names) co_return fail(names.error());

    // Whatever part file has not moved into place when the plan ends goes, so that a failed plan
    // leaves nothing behind.
    UnplacedParts parts;
    std::vector<DownloadedPackage> packages;
    std::size_t next_name = 0;
    // The counter keeps step with the plan because package_file_names walked the same map in the
    // same order. Packages are fetched one at a time, and the first failure ends the operation
    // before anything has moved.
    for (const auto& [id, planned] : planner.plan()) {
        fs::path part = package_part_path(*mods_dir, (*names)[next_name++]);
        auto downloading = download_package(st, pool, planned, std::move(part), parts);
        auto package = co_await std::move(downloading);
        if (!package) co_return fail(package.error());
        packages.push_back(std::move(*package));
    }

    // Under the folder's lock, taken and released on the pool's thread: the renames and the index
    // wait for the disk there, never on a thread that runs the coroutines.
    // The folder is checked again: the downloads may have taken long enough for it to change hands.
    auto write = [&st, &profile, mods_dir = *mods_dir, &packages]() -> Result<std::vector<InstalledMod>> {
        if (auto own = check_profile_folders(st.profiles, *profile); !own) return fail(own.error());
        // The guard lives until the lambda returns, so reading the index, the renames, the index
        // write and the removal of old files all fall under one lock.
        auto guard = st.mod_index_locks.lock(mods_dir);
        return write_downloaded_packages(mods_dir, packages);
    };
    auto written = co_await run_blocking(pool, std::move(write));
    if (!written) co_return fail(written.error());
    // Sent only after a successful write, when the folder's lock is already released.
    emit_mods_changed(st, profile_id);
    co_return written;
}

}  // namespace vorn
