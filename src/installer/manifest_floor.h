#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "installer/installed_index.h"
#include "installer/release_manifest.h"

namespace vorn {

// A `generated_at` further ahead of this machine's clock than this is taken but not kept as the
// floor: a maker's typo or a wrong clock must not hold back every later manifest.
inline constexpr std::uint64_t kManifestClockSlackSeconds = 86'400;

// What an accepted signed manifest leaves in installed.json for its channel once its install is
// recorded.
struct ManifestFloorMark {
    // The manifest's `generated_at` as signed, when it reads as a time at most a day ahead.
    std::optional<std::string> generated_at;
    // The newest client build the manifest offers for this platform among those whose version
    // reads as numbers.
    std::optional<std::string> newest_version;
    // The manifest carried a readable `generated_at`: the kept version then follows the manifest
    // down as well as up, for that is how a maker withdraws a build.
    bool timed = false;
};

// Whether the verified `manifest` of `channel` may be taken against the floors kept in `index`, at
// `now` (whole seconds since 1970):
// - with a readable `generated_at`, only the time counts: one older than the newest kept for the
//   channel is refused, anything else is taken, even when its newest build is older;
// - without one, a manifest whose newest numeric build is older than the newest numeric one kept
//   (or installed, for files written before it was kept) is refused; versions that do not read as
//   numbers are never compared, so they never refuse.
// A refusal is an `integrity` error that says what was refused and why; nothing is changed.
Result<ManifestFloorMark> check_manifest_floor(const InstalledIndex& index, const ReleaseManifest& manifest,
                                               std::string_view channel, std::uint64_t now);

// Keeps the mark of an accepted manifest as the channel's floors in `index`: its time unless an
// even newer one is kept, and its newest version (replacing the kept one after a timed manifest,
// raising it only after an untimed one).
void keep_manifest_floor(InstalledIndex& index, std::string_view channel, const ManifestFloorMark& mark);

}  // namespace vorn
