/*
 * Removes a mod together with the dependencies nobody needs any more, and looks up newer catalog
 * versions of installed mods. The removal is first planned purely on the listed records and then
 * carried out under the folder's lock: the index is written, the files are deleted, and the page
 * is told after the lock is released. The update search changes no package; it goes through the
 * listing one mod at a time and skips those it cannot resolve.
 */
#include "mods/mod_removal.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_state.h"
#include "fsutil/loose_version.h"
#include "mods/mod_import.h"
#include "mods/mod_resolver.h"
#include "mods/mod_version_choice.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCatalogSource = "catalog";
constexpr std::string_view kAnyVersion = "*";
constexpr std::string_view kNamesJoiner = ", ";

// Records with the mod's own id are ignored, so a mod cannot keep itself installed. Only the names
// in `depends` count, not the versions they ask for. Two dependencies that need each other both
// stay.
bool needed_by_another(const InstalledMod& mod, const std::vector<InstalledMod>& remaining) {
    return std::ranges::any_of(remaining, [&](const InstalledMod& other) {
        return other.id != mod.id &&
               std::ranges::any_of(other.depends, [&](const auto& entry) { return mod_answers_to(mod, entry.first); });
    });
}

}  // namespace

Result<ModRemovalPlan> plan_mod_removal(std::vector<InstalledMod> listed, std::string_view id, bool force) {
    auto target = std::ranges::find(listed, id, &InstalledMod::id);
    if (target == listed.end()) return fail(AppError::not_found("That mod is not installed"));

    std::vector<std::string> dependents;
    for (const auto& mod : listed) {
        if (depends_on_mod(id, *target, mod)) dependents.push_back(mod.name);
    }
    // With `force` the dependents stay installed although what they need is gone.
    if (!dependents.empty() && !force) {
        return fail(AppError::conflict(
            fmt::format("{} is required by {}", target->name, fmt::join(dependents, kNamesJoiner))));
    }

    ModRemovalPlan plan{.remaining = std::move(listed), .removed = {}};
    // If A needs B, B needs C, and B and C are marked as dependencies, removing A queues B, since
    // C is still needed by B; removing B then queues C. `removed` ends up as A, B, C.
    std::vector<std::string> work{std::string(id)};
    while (!work.empty()) {
        const std::string x = std::move(work.back());
        work.pop_back();
        if (auto gone = std::ranges::find(plan.remaining, x, &InstalledMod::id); gone != plan.remaining.end()) {
            // The record is moved out and its emptied slot erased at once, before the loop below
            // compares ids and names again.
            plan.removed.push_back(std::move(*gone));
            plan.remaining.erase(gone);
        }
        // Also after an id that removed nothing, so that a dependency left over from an earlier
        // removal goes as soon as anything is removed.
        for (const auto& e : plan.remaining) {
            if (!e.dependency || needed_by_another(e, plan.remaining)) continue;
            // Ids are queued once and come from records still in `remaining`, so the list shrinks
            // with the work and the loop ends.
            if (std::ranges::find(work, e.id) == work.end()) work.push_back(e.id);
        }
    }
    return plan;
}

Result<std::vector<std::string>> mod_remove(AppState& st, std::string_view profile_id, std::string_view id,
                                            bool force) {
    auto mods_dir = profile_mods_dir(st, profile_id);
    if (!mods_dir) return fail(mods_dir.error());

    ModRemovalPlan plan;
    {
        // One hold from the listing to the index write: a record another command writes in
        // between would otherwise be missing from the listing the index is written from.
        auto guard = st.mod_index_locks.lock(*mods_dir);
        auto listed = list_mods_folder(*mods_dir);
        if (!listed) return fail(listed.error());
        auto planned = plan_mod_removal(std::move(*listed), id, force);
        if (!planned) return fail(planned.error());
        plan = std::move(*planned);

        if (auto saved = write_mod_index(*mods_dir, plan.remaining); !saved) return fail(saved.error());
        // The files go only once the index no longer names them: a failed write keeps every mod.
        for (const auto& mod : plan.removed) {
            // Two records can name the same file; it is kept as long as a remaining mod uses it.
            const bool still_used = std::ranges::any_of(
                plan.remaining, [&](const InstalledMod& m) { return m.file_name == mod.file_name; });
            if (still_used || !is_plain_file_name(mod.file_name)) continue;
            // Deleting is best effort. A valid package that could not be deleted is no longer in
            // the index, so the next listing adopts it as a local mod.
            std::error_code ignored;
            fs::remove(*mods_dir / mod.file_name, ignored);
        }
    }
    // Sent after the lock is released, so a listing prompted by this event does not have to wait
    // for the removal.
    emit_mods_changed(st, profile_id);

    // The requested mod comes first, then the dependencies in the order they were swept.
    std::vector<std::string> names;
    for (const auto& mod : plan.removed) names.push_back(mod.name);
    return names;
}

// `profile_id` is taken by value because the coroutine uses it after suspending, when a caller's
// string could be gone. `st` is a reference and must outlive the whole run.
boost::asio::awaitable<Result<std::vector<ModUpdate>>> mods_updates(AppState& st, std::string profile_id) {
    auto profile = load_profile(st.profiles, profile_id);
    if (!profile) co_return fail(profile.error());
    auto minecraft_pending = profile_minecraft_version(st, *profile);
    const std::optional<std::string> minecraft_version = co_await std::move(minecraft_pending);
    auto listing = mods_installed(st, profile_id);
    auto listed = co_await std::move(listing);
    if (!listed) co_return fail(listed.error());

    // The choice is made with this one requirement, so what other installed mods demand of a
    // version does not narrow the offered update.
    const VersionRequirement any_version(kAnyVersion);
    std::vector<ModUpdate> rows;
    for (const auto& mod : *listed) {
        if (mod.source != kCatalogSource) continue;
        const std::string slug = mod.slug.value_or(mod.id);
        auto fetching = fetch_mod_versions(*st.api, slug);
        auto versions = co_await std::move(fetching);
        // A failed fetch only leaves this mod out of the result; the others are still looked up.
        if (!versions) continue;
        auto chosen = choose_mod_version(std::move(*versions), any_version, minecraft_version, std::nullopt);
        if (!chosen) continue;
        // Only a strictly newer version gives a row; an equal or older one in the catalog is no
        // update.
        if (compare_loose_versions(parse_loose_version(chosen->version), parse_loose_version(mod.version)) > 0) {
            rows.push_back(ModUpdate{
                .id = mod.id, .slug = slug, .name = mod.name, .current = mod.version, .latest = chosen->version});
        }
    }
    co_return rows;
}

}  // namespace vorn
