#include "installer/manifest_floor.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "fsutil/loose_version.h"
#include "fsutil/time.h"
#include "installer/client_build.h"

namespace vorn {

namespace {

bool older_version(const std::string& a, const std::string& b) {
    return compare_loose_versions(parse_loose_version(a), parse_loose_version(b)) == std::strong_ordering::less;
}

}  // namespace

Result<ManifestFloorMark> check_manifest_floor(const InstalledIndex& index, const ReleaseManifest& manifest,
                                               std::string_view channel, std::uint64_t now) {
    ManifestFloorMark mark;
    mark.newest_version = newest_client_version(manifest, kTargetOs, kTargetArch);
    const auto made = manifest.generated_at ? parse_utc_instant(*manifest.generated_at) : std::nullopt;
    if (made) {
        mark.timed = true;
        if (const auto kept = newest_accepted_time(index, channel); kept && *made < *kept) {
            return fail(AppError::integrity(fmt::format(
                "the {} release manifest is older than one this launcher already used (this one was made {}, the "
                "one used before {}). The service may be sending an outdated copy; try again later",
                channel, *manifest.generated_at, index.newest_generated_at.at(std::string(channel)))));
        }
        const auto ahead = static_cast<std::int64_t>(now + kManifestClockSlackSeconds);
        if (made->seconds < ahead || (made->seconds == ahead && made->nanoseconds == 0))
            mark.generated_at = *manifest.generated_at;
        return mark;
    }
    const auto seen = newest_accepted_version(index, channel);
    if (mark.newest_version && seen && older_version(*mark.newest_version, *seen)) {
        return fail(AppError::integrity(fmt::format(
            "the {} release manifest is out of date: its newest build {} is older than {}, which the channel already "
            "offered. The service may be sending an outdated copy; try again later",
            channel, *mark.newest_version, *seen)));
    }
    return mark;
}

void keep_manifest_floor(InstalledIndex& index, std::string_view channel, const ManifestFloorMark& mark) {
    const std::string key(channel);
    if (mark.generated_at) {
        const auto kept = newest_accepted_time(index, channel);
        const auto made = parse_utc_instant(*mark.generated_at);
        if (made && (!kept || *kept <= *made)) index.newest_generated_at[key] = *mark.generated_at;
    }
    if (mark.timed) {
        if (mark.newest_version) {
            index.newest_versions[key] = *mark.newest_version;
        } else {
            index.newest_versions.erase(key);
        }
        return;
    }
    const auto seen = newest_accepted_version(index, channel);
    if (mark.newest_version && !(seen && older_version(*mark.newest_version, *seen)))
        index.newest_versions[key] = *mark.newest_version;
}

}  // namespace vorn
