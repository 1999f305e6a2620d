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
// must not withdraw a build. Once a channel keeps a time, such a manifest is refused outright.
inline constexpr std::uint64_t kManifestClockSlackSeconds = 86'400;

// What the floor made of an accepted manifest's `generated_at`.
enum class ManifestDate {
    // Missing, null or not a time (only taken while the channel has no kept time).
    None,
    // A time at most a day ahead of the clock: kept as the channel's time floor.
    Kept,
    // A time further ahead (only taken while the channel has no kept time): this machine's clock
    // cannot vouch for it, so it moves no floor.
    AheadOfClock,
};

// What an accepted signed manifest leaves in installed.json for its channel once its install is
// recorded.
struct ManifestFloorMark {
    // The manifest's `generated_at` as signed, when it is `ManifestDate::Kept`.
    std::optional<std::string> generated_at;
    // The SHA-256 (lower-case hex) of the signed payload, kept beside `generated_at`.
    std::optional<std::string> payload_sha256;
    // The newest client build the manifest offers for this platform among those whose version
    // reads as numbers.
    std::optional<std::string> newest_version;
    // With a kept date, the kept version follows the manifest down as well as up, for that is how a
    // maker withdraws a build; without a date it only rises; ahead of the clock it stays.
    ManifestDate date = ManifestDate::None;
};

// Whether the verified `manifest` of `channel`, whose signed payload hashes to `payload_sha256`
// (SHA-256, hex), may be taken against the floors kept in `index`, at `now` (whole seconds since
// 1970):
// - once the channel keeps a time, a manifest is taken only with a readable `generated_at` at most a
//   day ahead of `now` and not older than the kept time; at the kept time itself only the very
//   manifest kept (same payload hash) is taken, or any when no hash was kept beside the time (files
//   of earlier versions). The newest build it offers may be older: that is how builds are withdrawn.
//   Without a usable date it cannot show it is not older than the kept one; too far ahead, the
//   clock cannot tell it from a copy made before the kept one, so the clock is said to be wrong;
// - on a channel that never kept a time, a manifest dated at most a day ahead is taken and sets
//   the floor; one undated or further ahead is refused when its newest numeric build is older than
//   the newest numeric one kept (or installed, for files written before it was kept); versions that
//   do not read as numbers are never compared, so they never refuse.
// A refusal is an `integrity` error that says what was refused and why; nothing is changed.
Result<ManifestFloorMark> check_manifest_floor(const InstalledIndex& index, const ReleaseManifest& manifest,
                                               std::string_view payload_sha256, std::string_view channel,
                                               std::uint64_t now);

// Keeps the mark of an accepted manifest as the channel's floors in `index`: its time and payload
// hash unless an even newer time is kept, and its newest version (replacing the kept one after a
// kept date, raising it only after an untimed manifest, leaving it after one dated ahead of the
// clock).
void keep_manifest_floor(InstalledIndex& index, std::string_view channel, const ManifestFloorMark& mark);

// `index` without the floors kept for `channel` (its time, that time's payload hash and its
// version); the other channels' floors stay.
InstalledIndex without_manifest_floors(InstalledIndex index, std::string_view channel);

// `index` without the time kept for `channel` (and its payload hash) when that time lies more than
// a day ahead of `now`: no manifest this launcher took could have left it there, so it is what
// someone else wrote into installed.json, and no floor.
InstalledIndex without_unearned_floor(InstalledIndex index, std::string_view channel, std::uint64_t now);

}  // namespace vorn
