#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "installer/installed_index.h"
#include "installer/release_manifest.h"

namespace vorn {

// A `generated_at` further ahead of this machine's clock than this moves no floor: a maker's typo or
// a wrong clock must not hold back every later manifest, and a date the clock cannot vouch for
// must not withdraw a build.
inline constexpr std::uint64_t kManifestClockSlackSeconds = 86'400;

// What the floor made of an accepted manifest's `generated_at`.
enum class ManifestDate {
    // Missing, null or not a time (only taken while the channel has no kept time).
    None,
    // A time at most a day ahead of the clock: kept as the channel's time floor.
    Kept,
    // A time further ahead: this machine's clock cannot vouch for it, so it moves no floor.
    AheadOfClock,
};

// What an accepted signed manifest leaves in installed.json for its channel once its install is
// recorded.
struct ManifestFloorMark {
    // The manifest's `generated_at` as signed, when it is `ManifestDate::Kept`.
    std::optional<std::string> generated_at;
    // The newest client build the manifest offers for this platform among those whose version
    // reads as numbers.
    std::optional<std::string> newest_version;
    // With a kept date, the kept version follows the manifest down as well as up, for that is how a
    // maker withdraws a build; without a date it only rises; ahead of the clock it stays.
    ManifestDate date = ManifestDate::None;
};

// Whether the verified `manifest` of `channel` may be taken against the floors kept in `index`, at
// `now` (whole seconds since 1970):
// - with a readable `generated_at`, one older than the newest time kept for the channel is
//   refused; one at most a day ahead of `now` is taken, even when its newest build is older; one
//   further ahead is refused when its newest numeric build is older than the kept version (its
//   date cannot prove it newer than an outdated copy);
// - without one (missing, null or not a time), it is refused once the channel has a kept time:
//   an untimed manifest cannot show it is not older than the one that set it;
// - without one on a channel that never kept a time, a manifest whose newest numeric build is
//   older than the newest numeric one kept (or installed, for files written before it was kept) is
//   refused; versions that do not read as numbers are never compared, so they never refuse.
// A refusal is an `integrity` error that says what was refused and why; nothing is changed.
Result<ManifestFloorMark> check_manifest_floor(const InstalledIndex& index, const ReleaseManifest& manifest,
                                               std::string_view channel, std::uint64_t now);

// Keeps the mark of an accepted manifest as the channel's floors in `index`: its time unless an
// even newer one is kept, and its newest version (replacing the kept one after a kept date,
// raising it only after an untimed manifest, leaving it after one dated ahead of the clock).
void keep_manifest_floor(InstalledIndex& index, std::string_view channel, const ManifestFloorMark& mark);

}  // namespace vorn
