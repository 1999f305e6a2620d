#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "profiles/profile.h"

namespace vorn {

struct AppState;

// A profile as the page receives it: the stored keys, then its game folder and its mod count, none
// when its mods folder could not be listed (refused or unreadable): such a folder may hold mods.
struct ProfileView {
    Profile profile;
    std::string resolved_game_dir;
    std::optional<std::uint64_t> mod_count;
};

template <>
struct JsonCodec<ProfileView> {
    static constexpr std::string_view expecting = "ProfileView";
    static OrderedJson write(const ProfileView& v) {
        OrderedJson out = write_json(v.profile);
        out["resolved_game_dir"] = v.resolved_game_dir;
        out["mod_count"] = v.mod_count ? OrderedJson(*v.mod_count) : OrderedJson(nullptr);
        return out;
    }
};

// Counting runs the installed-mod listing, which may create the mods folder and rewrite its index;
// a failure there leaves the count unknown.
ProfileView profile_view(AppState& st, const Profile& profile);

}  // namespace vorn
