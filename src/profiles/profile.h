#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fsutil/time.h"
#include "json/json_record.h"

namespace vorn {

// Whether the game runs with the profile's mods. `Auto` only arrives in files written elsewhere
// and is settled on load.
enum class BuildVariant : std::uint8_t { Vanilla, Modded, Auto };

template <>
struct JsonCodec<BuildVariant> {
    static constexpr std::string_view expecting = "BuildVariant";
    // Older files still say "fast" and "hookable"; they are written back in the current spelling.
    static constexpr JsonEnumCodec<BuildVariant, 5>::Table read_table = {{{BuildVariant::Vanilla, "vanilla"},
                                                                          {BuildVariant::Modded, "modded"},
                                                                          {BuildVariant::Auto, "auto"},
                                                                          {BuildVariant::Vanilla, "fast"},
                                                                          {BuildVariant::Modded, "hookable"}}};
    static ReadStatus read(const JsonReadContext&, const Json& in, BuildVariant& out) {
        return JsonEnumCodec<BuildVariant, 5>::read_text(in, out, read_table, expecting);
    }
    static OrderedJson write(BuildVariant v) { return JsonEnumCodec<BuildVariant, 5>::write_text(v, read_table); }
};

// One game configuration; one JSON file each. Member initialisers are the defaults of absent keys
// and of a new profile.
struct Profile {
    std::string id;
    std::string name = "Vorn Client";
    std::string icon = "eye";
    std::string channel = "stable";
    std::optional<std::string> minecraft_version;
    std::optional<std::string> game_dir;
    BuildVariant build_variant = BuildVariant::Vanilla;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool fullscreen = false;
    std::string extra_args;
    std::map<std::string, std::string> env;
    std::optional<std::uint32_t> memory_mb;
    std::optional<std::string> quick_join;
    std::optional<std::string> ui_mode;
    std::uint64_t created_at = unix_now();
    std::optional<std::uint64_t> last_played;
};

template <>
struct JsonRecord<Profile> {
    static constexpr std::string_view name = "Profile";
    static constexpr bool array_form = true;
    using P = Profile;
    static constexpr auto fields = std::make_tuple(
        defaulted("id", &P::id), defaulted("name", &P::name), defaulted("icon", &P::icon),
        defaulted("channel", &P::channel), optional("minecraft_version", &P::minecraft_version),
        optional("game_dir", &P::game_dir), defaulted("build_variant", &P::build_variant),
        defaulted("width", &P::width), defaulted("height", &P::height), defaulted("fullscreen", &P::fullscreen),
        defaulted("extra_args", &P::extra_args), defaulted("env", &P::env), optional("memory_mb", &P::memory_mb),
        optional("quick_join", &P::quick_join), optional("ui_mode", &P::ui_mode),
        defaulted("created_at", &P::created_at), optional("last_played", &P::last_played));
};

// A new profile with the default values, an empty id and the current time as its creation time.
Profile default_profile();

inline constexpr std::string_view kDefaultProfileId = "default";

// At least one character, each an ASCII letter, an ASCII digit or "-". Only such ids become file
// names or folder names.
bool is_valid_profile_id(std::string_view id);

}  // namespace vorn
