#include "mods/mod_resolver.h"

#include <algorithm>
#include <memory>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_mods.h"
#include "app/app_state.h"
#include "fsutil/file_hash.h"
#include "fsutil/stored_json.h"
#include "installer/watched_transfer.h"
#include "mods/mod_package.h"
#include "mods/mod_version_choice.h"
#include "mods/version_requirement.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMockPackagePrefix = "mock://mods/";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kAnyVersion = "*";
constexpr std::string_view kCatalogSource = "catalog";
constexpr std::string_view kPartSuffix = ".part";
// Inclusive: a package of exactly 512 MiB may be installed.
constexpr std::uint64_t kMaxPackageBytes = 536'870'912;
constexpr std::uint16_t kStatusNotFound = 404;
constexpr std::uint16_t kFirstFailedStatus = 400;
constexpr std::uint16_t kLastFailedStatus = 599;
constexpr mode_t kPackageFileMode = 0644;
// The time the mock pretends a package download takes.
constexpr std::chrono::milliseconds kMockDownloadDelay{350};

bool is_reserved_dependency(std::string_view id) {
    return std::ranges::find(RESERVED_DEPENDENCY_IDS, id) != RESERVED_DEPENDENCY_IDS.end();
}

bool provides(const ModMetadata& metadata, std::string_view id) {
    return std::ranges::find(metadata.provides, id) != metadata.provides.end();
}

AppError conflicting_versions(std::string_view id, std::string_view planned, const VersionRequirement& requirement) {
    return AppError::conflict(fmt::format("Mods need conflicting versions of `{}`: {} is planned but {} is required", id,
                                          planned, requirement_text(requirement)));
}

AppError incompatible(std::string_view id, std::string_view version, std::string_view other,
                      std::string_view other_version) {
    return AppError::conflict(fmt::format("{} {} is incompatible with {} {}", id, version, other, other_version));
}

}  // namespace

bool mod_answers_to(const InstalledMod& mod, std::string_view id) {
    return mod.id == id || std::ranges::find(mod.provides, id) != mod.provides.end();
}

bool depends_on_mod(std::string_view target_id, const InstalledMod& target, const InstalledMod& other) {
    if (other.id == target_id) return false;
    return std::ranges::any_of(other.depends, [&](const auto& entry) { return mod_answers_to(target, entry.first); });
}

// ---- planning ----------------------------------------------------------------------------------

ModPlanner::ModPlanner(std::string slug, std::optional<std::string> exact, bool force,
                       std::vector<InstalledMod> installed, std::optional<std::string> minecraft_version)
    : forced_(force || exact.has_value()),
      installed_(std::move(installed)),
      minecraft_version_(std::move(minecraft_version)) {
    queue_.push_back(PendingRequirement{
        .id = std::move(slug), .requirement = Json(kAnyVersion), .dependency = false, .exact = std::move(exact)});
}

Result<std::optional<PendingRequirement>> ModPlanner::next() {
    while (!queue_.empty()) {
        PendingRequirement r = std::move(queue_.front());
        queue_.pop_front();
        const bool root = !root_taken_;
        root_taken_ = true;

        if (is_reserved_dependency(r.id)) continue;

        const PlannedMod* planned = nullptr;
        if (auto it = plan_.find(r.id); it != plan_.end()) {
            planned = &it->second;
        } else {
            for (const auto& [key, candidate] : plan_) {
                if (provides(candidate.version.metadata, r.id)) {
                    planned = &candidate;
                    break;
                }
            }
        }
        if (planned != nullptr) {
            if (requirement_matches(r.requirement, planned->version.version)) continue;
            return fail(conflicting_versions(r.id, planned->version.version, r.requirement));
        }

        if (!(root && forced_)) {
            // Only the first installed mod that answers is asked: a second one does not rescue it.
            auto installed = std::ranges::find_if(installed_, [&](const InstalledMod& m) { return mod_answers_to(m, r.id); });
            if (installed != installed_.end() && requirement_matches(r.requirement, installed->version)) continue;
        }

        current_is_root_ = root;
        current_ = r;
        return std::optional<PendingRequirement>(std::move(r));
    }
    return std::optional<PendingRequirement>();
}

Result<void> ModPlanner::take_versions(Result<std::vector<ModVersion>> versions) {
    if (!current_) return fail(AppError::internal("versions arrived for no requested mod"));
    PendingRequirement r = std::move(*current_);
    current_.reset();
    if (!versions) {
        if (versions.error().kind == ErrorKind::Api && versions.error().status == kStatusNotFound) {
            return fail(AppError::not_found(fmt::format("Requires `{}` {}, which is not in the Vorn mod catalogue", r.id,
                                                        requirement_text(r.requirement))));
        }
        return fail(versions.error());
    }
    auto chosen = choose_mod_version(std::move(*versions), r.requirement, minecraft_version_, r.exact);
    if (!chosen) {
        if (minecraft_version_) {
            return fail(AppError::conflict(fmt::format("No version of `{}` matching {} supports Minecraft {}", r.id,
                                                       requirement_text(r.requirement), *minecraft_version_)));
        }
        return fail(AppError::conflict(
            fmt::format("No version of `{}` matches {}", r.id, requirement_text(r.requirement))));
    }
    for (const auto& [key, requirement] : chosen->metadata.depends) {
        queue_.push_back(PendingRequirement{.id = key, .requirement = requirement, .dependency = true, .exact = {}});
    }
    const bool dependency = r.dependency && !current_is_root_;
    std::string id = r.id;
    plan_.insert_or_assign(std::move(id), PlannedMod{.version = std::move(*chosen), .id = r.id, .dependency = dependency});
    return {};
}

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
        for (const auto& [k, r] : b.breaks) {
            for (const auto& mod : kept) {
                if (mod_answers_to(mod, k) && requirement_matches(r, mod.version))
                    return fail(incompatible(b.id, b.version, mod.name, mod.version));
            }
            for (const auto& [other_key, q] : plan) {
                if (q.version.metadata.id == k && requirement_matches(r, q.version.version))
                    return fail(incompatible(b.id, b.version, q.version.metadata.id, q.version.version));
            }
        }
        for (const auto& mod : kept) {
            auto needed = mod.depends.find(b.id);
            if (needed == mod.depends.end() || requirement_matches(needed->second, b.version)) continue;
            return fail(AppError::conflict(fmt::format("{} requires {} {}, but this would install {}", mod.name, b.id,
                                                       requirement_text(needed->second), b.version)));
        }
    }
    return {};
}

// ---- downloading -------------------------------------------------------------------------------

Result<DownloadedPackage> verify_downloaded_package(PlannedMod planned, std::string bytes) {
    const ModVersion& version = planned.version;
    if (!hex_digests_equal(hash_bytes_hex(bytes, HashKind::Sha256), version.sha256))
        return fail(AppError::integrity(fmt::format("{} does not match its published SHA-256", version.file_name)));
    auto metadata = verify_mod_package(bytes);
    if (!metadata) return fail(metadata.error());
    if (metadata->id != version.metadata.id) {
        return fail(AppError::integrity(fmt::format("package id `{}` does not match the catalogue id `{}`",
                                                    metadata->id, version.metadata.id)));
    }
    return DownloadedPackage{.planned = std::move(planned), .bytes = std::move(bytes), .metadata = std::move(*metadata)};
}

namespace {

// A package the mock catalogue published: built here from its fixture, as the catalogue built it.
boost::asio::awaitable<Result<std::string>> mock_package_bytes(const AppState& st, std::string_view rest) {
    if (!st.api || !st.api->mock_mode.load()) co_return fail(AppError::integrity("mock package outside mock mode"));
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) co_return fail(AppError::invalid("bad mock url"));
    const std::string slug(rest.substr(0, slash));
    const std::string version(rest.substr(slash + 1));
    const Json* mod = mock_find_mod(slug);
    if (mod == nullptr) co_return fail(AppError::not_found(slug));

    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kMockDownloadDelay);
    co_await timer.async_wait(boost::asio::use_awaitable);

    const Json& fixture_slug = json_member(*mod, "slug");
    const std::string id = fixture_slug.is_string() ? fixture_slug.get<std::string>() : slug;
    const Json& depends = json_member(*mod, "depends");
    co_return build_mock_mod_package(id, version, depends);
}

// The package over https, held in memory. The body may not grow past the published size: a
// longer one cannot be the published package, and stopping early bounds what a server can make
// the launcher hold. Redirects stay on https as well.
boost::asio::awaitable<Result<std::string>> https_package_bytes(const AppState& st, const ModVersion& version) {
    if (version.size > kMaxPackageBytes) co_return fail(AppError::invalid("mod package is too large"));
    if (!st.api || !st.api->http) co_return fail(AppError::internal("no HTTP client"));

    auto body = std::make_shared<std::string>();
    auto overran = std::make_shared<bool>(false);
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = version.file_url;
    request.allow_plain_http = false;
    request.sink = [body, overran, limit = version.size](std::string_view chunk) {
        if (body_passes_limit(body->size(), chunk.size(), limit)) {
            *overran = true;
            return false;
        }
        body->append(chunk);
        return true;
    };
    auto pending = send_watched(*st.api->http, std::move(request), nullptr, kTransferStallLimit);
    auto watched = co_await std::move(pending);
    if (*overran) {
        co_return fail(AppError::integrity(fmt::format("{} does not match its published SHA-256", version.file_name)));
    }
    if (!watched.result) co_return fail(error_from_http(watched.result.error()));
    const auto status = watched.result->status;
    if (status >= kFirstFailedStatus && status <= kLastFailedStatus) {
        co_return fail(error_from_http(
            HttpFailure{HttpFailureClass::Other, fmt::format("HTTP status {}", status), version.file_url}));
    }
    co_return std::move(*body);
}

boost::asio::awaitable<Result<DownloadedPackage>> download_package(const AppState& st, PlannedMod planned) {
    const std::string url = planned.version.file_url;
    Result<std::string> bytes;
    if (url.starts_with(kMockPackagePrefix)) {
        auto pending = mock_package_bytes(st, std::string_view(url).substr(kMockPackagePrefix.size()));
        bytes = co_await std::move(pending);
    } else if (url.starts_with(kHttpsPrefix)) {
        auto pending = https_package_bytes(st, planned.version);
        bytes = co_await std::move(pending);
    } else {
        co_return fail(AppError::integrity("mod download must use https"));
    }
    if (!bytes) co_return fail(bytes.error());
    co_return verify_downloaded_package(std::move(planned), std::move(*bytes));
}

}  // namespace

// ---- writing -----------------------------------------------------------------------------------

Result<std::vector<InstalledMod>> write_downloaded_packages(const fs::path& mods_dir,
                                                            const std::vector<DownloadedPackage>& packages) {
    // Every name is checked before the first file is written, so that a bad name further down the
    // plan cannot leave the packages before it half installed.
    std::vector<std::string> names;
    for (const DownloadedPackage& d : packages) {
        auto name = check_package_file_name(d.planned.version.file_name);
        if (!name) return fail(name.error());
        names.push_back(std::move(*name));
    }

    std::vector<InstalledMod> index = read_mod_index(mods_dir);
    std::vector<InstalledMod> written;
    std::vector<std::string> replaced_files;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const DownloadedPackage& d = packages[i];
        const std::string* name = &names[i];
        if (auto placed = write_file_atomic(mods_dir / *name, mods_dir / (*name + std::string(kPartSuffix)), d.bytes,
                                            kPackageFileMode);
            !placed) {
            return fail(placed.error());
        }

        bool dependency = d.planned.dependency;
        if (auto older = std::ranges::find(index, d.metadata.id, &InstalledMod::id); older != index.end()) {
            dependency = older->dependency && dependency;
            if (older->file_name != *name) replaced_files.push_back(older->file_name);
            index.erase(older);
        }
        InstalledMod record = installed_mod_from_metadata(d.metadata, d.planned.id, *name,
                                                          hash_bytes_hex(d.bytes, HashKind::Sha256), dependency,
                                                          std::string(kCatalogSource));
        index.push_back(record);
        written.push_back(std::move(record));
    }
    if (auto saved = write_mod_index(mods_dir, index); !saved) return fail(saved.error());

    // Only now that the index names the new files do the old ones go: a failure before this point
    // leaves every older package where it was. A name the new index uses again stays.
    for (const std::string& file : replaced_files) {
        const bool still_used = std::ranges::any_of(index, [&](const InstalledMod& m) { return m.file_name == file; });
        if (still_used || !is_plain_file_name(file)) continue;
        std::error_code ignored;
        fs::remove(mods_dir / file, ignored);
    }
    return written;
}

// ---- the whole operation -----------------------------------------------------------------------

boost::asio::awaitable<Result<std::vector<InstalledMod>>> resolve_and_install(AppState& st, std::string profile_id,
                                                                              std::string slug,
                                                                              std::optional<std::string> exact,
                                                                              bool force) {
    auto mods_dir = profile_mods_dir(st, profile_id);
    if (!mods_dir) co_return fail(mods_dir.error());
    auto profile = load_profile(st.profiles, profile_id);
    if (!profile) co_return fail(profile.error());
    auto installed = list_installed_mods(st, profile_id);
    if (!installed) co_return fail(installed.error());
    auto minecraft_pending = profile_minecraft_version(st, *profile);
    std::optional<std::string> minecraft_version = co_await std::move(minecraft_pending);

    ModPlanner planner(std::move(slug), std::move(exact), force, std::move(*installed), std::move(minecraft_version));
    for (;;) {
        auto wanted = planner.next();
        if (!wanted) co_return fail(wanted.error());
        if (!*wanted) break;
        auto fetching = fetch_mod_versions(*st.api, (*wanted)->id);
        auto versions = co_await std::move(fetching);
        if (auto taken = planner.take_versions(std::move(versions)); !taken) co_return fail(taken.error());
    }

    if (auto checked = check_mod_plan(planner.plan(), planner.kept()); !checked) co_return fail(checked.error());

    std::vector<DownloadedPackage> packages;
    for (const auto& [id, planned] : planner.plan()) {
        auto downloading = download_package(st, planned);
        auto package = co_await std::move(downloading);
        if (!package) co_return fail(package.error());
        packages.push_back(std::move(*package));
    }

    Result<std::vector<InstalledMod>> written;
    {
        auto guard = st.mod_index_locks.lock(*mods_dir);
        written = write_downloaded_packages(*mods_dir, packages);
    }
    if (!written) co_return fail(written.error());
    emit_mods_changed(st, profile_id);
    co_return written;
}

}  // namespace vorn
