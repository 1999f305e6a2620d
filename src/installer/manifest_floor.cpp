#include "installer/manifest_floor.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "fsutil/file_hash.h"
#include "fsutil/loose_version.h"
#include "fsutil/time.h"
#include "installer/client_build.h"

namespace vorn {

namespace {

bool older_version(const std::string& a, const std::string& b) {
    return compare_loose_versions(parse_loose_version(a), parse_loose_version(b)) == std::strong_ordering::less;
}

bool within_clock_slack(const UtcInstant& made, std::uint64_t now) {
    const auto ahead = static_cast<std::int64_t>(now + kManifestClockSlackSeconds);
    return made.seconds < ahead || (made.seconds == ahead && made.nanoseconds == 0);
}

}  // namespace

Result<ManifestFloorMark> check_manifest_floor(const InstalledIndex& index, const ReleaseManifest& manifest,
                                               std::string_view payload_sha256, std::string_view channel,
                                               std::uint64_t now) {
    ManifestFloorMark mark;
    mark.newest_version = newest_client_version(manifest, kTargetOs, kTargetArch);
    const auto made = manifest.generated_at ? parse_utc_instant(*manifest.generated_at) : std::nullopt;
    const auto kept = newest_accepted_time(index, channel);
    const auto kept_text = [&] { return index.newest_generated_at.at(std::string(channel)); };
    if (made && kept && *made < *kept) {
        return fail(AppError::integrity(fmt::format(
            "the {} release manifest is older than one this launcher already used (this one was made {}, the "
            "one used before {}). The service may be sending an outdated copy; try again later",
            channel, *manifest.generated_at, kept_text())));
    }
    // Without a date of its own, a manifest could be any of those made before the kept one.
    if (!made && kept) {
        return fail(AppError::integrity(fmt::format(
            "the {} release manifest carries no usable date, and one this launcher already used did (made {}). "
            "The service may be sending an outdated copy; try again later",
            channel, kept_text())));
    }
    const bool within_slack = made && within_clock_slack(*made, now);
    // A date this clock cannot vouch for could be that of a copy made before the kept one, and
    // versions alone cannot tell a withdrawn build coming back from an upgrade. Either the clock is
    // behind or the date was made to outlast the floor; a launch still plays the build in place.
    if (kept && !within_slack) {
        return fail(AppError::integrity(fmt::format(
            "the {} release manifest was made {}, more than a day ahead of this computer's clock, and one this "
            "launcher already used was made {}. Check the computer's date and time, then try again",
            channel, *manifest.generated_at, kept_text())));
    }
    // Two manifests signed at the same instant cannot be ordered by it: only the one kept may come
    // again. A time kept by an earlier version has no hash beside it: a manifest of that time is
    // taken and its hash kept, rather than locking the channel until the maker signs anew.
    if (kept && *made == *kept) {
        const auto kept_hash = index.newest_manifest_sha256.find(std::string(channel));
        if (kept_hash != index.newest_manifest_sha256.end() && !hex_digests_equal(kept_hash->second, payload_sha256)) {
            return fail(AppError::integrity(fmt::format(
                "the {} release manifest was made at the same time as one this launcher already used ({}) but "
                "differs from it. The service may be sending an outdated copy; try again later",
                channel, kept_text())));
        }
    }
    if (within_slack) {
        mark.date = ManifestDate::Kept;
        mark.generated_at = *manifest.generated_at;
        mark.payload_sha256 = std::string(payload_sha256);
        return mark;
    }
    // On a channel that never kept a time, untimed or dated further ahead than this clock can vouch
    // for: the build version is the floor, so such a manifest can bring builds but never withdraw
    // one.
    mark.date = made ? ManifestDate::AheadOfClock : ManifestDate::None;
    const auto seen = newest_accepted_version(index, channel);
    if (!mark.newest_version || !seen || !older_version(*mark.newest_version, *seen)) return mark;
    if (made) {
        return fail(AppError::integrity(fmt::format(
            "the {} release manifest would go back from {} to {}, and it was made {}, more than a day ahead of this "
            "computer's clock, so it cannot be told from an outdated copy. If the clock is slow, set it right; "
            "otherwise the service may be sending an outdated copy; try again later",
            channel, *seen, *mark.newest_version, *manifest.generated_at)));
    }
    return fail(AppError::integrity(fmt::format(
        "the {} release manifest is out of date: its newest build {} is older than {}, which the channel already "
        "offered. The service may be sending an outdated copy; try again later",
        channel, *mark.newest_version, *seen)));
}

void keep_manifest_floor(InstalledIndex& index, std::string_view channel, const ManifestFloorMark& mark) {
    const std::string key(channel);
    switch (mark.date) {
    case ManifestDate::Kept: {
        const auto kept = newest_accepted_time(index, channel);
        const auto made = mark.generated_at ? parse_utc_instant(*mark.generated_at) : std::nullopt;
        if (made && (!kept || *kept <= *made)) {
            index.newest_generated_at[key] = *mark.generated_at;
            // A hash belongs to the time beside it: with none, none of an older manifest stays.
            if (mark.payload_sha256) {
                index.newest_manifest_sha256[key] = *mark.payload_sha256;
            } else {
                index.newest_manifest_sha256.erase(key);
            }
        }
        if (mark.newest_version) {
            index.newest_versions[key] = *mark.newest_version;
        } else {
            index.newest_versions.erase(key);
        }
        return;
    }
    case ManifestDate::None: {
        const auto seen = newest_accepted_version(index, channel);
        if (mark.newest_version && !(seen && older_version(*mark.newest_version, *seen)))
            index.newest_versions[key] = *mark.newest_version;
        return;
    }
    case ManifestDate::AheadOfClock:
        return;
    }
}

InstalledIndex without_unearned_floor(InstalledIndex index, std::string_view channel, std::uint64_t now) {
    const auto kept = newest_accepted_time(index, channel);
    if (!kept || within_clock_slack(*kept, now)) return index;
    index.newest_generated_at.erase(std::string(channel));
    index.newest_manifest_sha256.erase(std::string(channel));
    return index;
}

InstalledIndex without_manifest_floors(InstalledIndex index, std::string_view channel) {
    const std::string key(channel);
    index.newest_generated_at.erase(key);
    index.newest_manifest_sha256.erase(key);
    index.newest_versions.erase(key);
    return index;
}

}  // namespace vorn
