#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "profiles/profile.h"

namespace vorn {

// The values of a profile that the page sends when it creates or edits one. An absent key takes
// the default profile's value, also on an update.
struct ProfileInput {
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
};

template <>
struct JsonRecord<ProfileInput> {
    static constexpr std::string_view name = "ProfileInput";
    static constexpr bool array_form = true;
    using P = ProfileInput;
    static constexpr auto fields = std::make_tuple(
        defaulted("name", &P::name), defaulted("icon", &P::icon), defaulted("channel", &P::channel),
        optional("minecraft_version", &P::minecraft_version), optional("game_dir", &P::game_dir),
        defaulted("build_variant", &P::build_variant), defaulted("width", &P::width), defaulted("height", &P::height),
        defaulted("fullscreen", &P::fullscreen), defaulted("extra_args", &P::extra_args), defaulted("env", &P::env),
        optional("memory_mb", &P::memory_mb), optional("quick_join", &P::quick_join),
        optional("ui_mode", &P::ui_mode));
};

// Every check of an input, in a fixed order; the first failure only, kind invalid.
Result<void> validate_profile_input(const ProfileInput& input);

// The profile with the input's values; id, created_at and last_played are kept. Only for an input
// that passed `validate_profile_input`.
Profile apply_profile_input(const ProfileInput& input, Profile profile);

// Splits a profile's extra arguments the way a shell would, without expanding anything.
Result<std::vector<std::string>> split_launch_args(std::string_view text);

}  // namespace vorn
