/*
 * Checks the profile values the page sends, brings them into the form that is stored, and splits
 * launch arguments into words. Validation changes nothing and stops at the first failure; applying
 * then copies the values without checking them again, so it must come second. Both treat blank
 * text alike, so what was judged is what gets stored. The splitter also serves validation, which
 * uses it to find unclosed quotes.
 */
#include "profiles/profile_input.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <glib.h>

#include "fsutil/folder_sharing.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxNameCharacters = 48;
// Bytes equal characters here, as only ASCII characters are let through.
constexpr std::size_t kMaxMinecraftVersionBytes = 64;
constexpr std::uint32_t kMinWidth = 320;
constexpr std::uint32_t kMaxWidth = 7680;
constexpr std::uint32_t kMinHeight = 240;
constexpr std::uint32_t kMaxHeight = 4320;
constexpr std::uint32_t kMinMemoryMb = 512;
// 64 * 1024. The error texts spell out the memory and name limits, so they must change together
// with these constants.
constexpr std::uint32_t kMaxMemoryMb = 65536;

bool is_minecraft_version_char(char c) {
    return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// An absolute path as given, untrimmed: a leading space makes a relative path.
bool is_absolute_path(std::string_view text) { return std::filesystem::path(std::string(text)).is_absolute(); }

// Blank text counts as absent; other text comes back with its outer spaces.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return std::nullopt;
    return text;
}

}  // namespace

Result<void> validate_profile_input(const ProfileInput& input) {
    if (input.build_variant == BuildVariant::Auto) return fail(AppError::invalid("Choose Vanilla or Modded"));
    // Measured after trimming, as the name is stored: a name of three spaces has length 0 and is
    // refused.
    const std::size_t name_length = count_characters(trim_unicode(input.name));
    if (name_length < 1 || name_length > kMaxNameCharacters) {
        return fail(AppError::invalid("Profile name must be 1-48 characters"));
    }
    // Absent is accepted, but an empty text is refused like any unknown value.
    if (input.ui_mode && *input.ui_mode != "vanilla" && *input.ui_mode != "vorn") {
        return fail(AppError::invalid("Unknown interface"));
    }
    if (input.channel != "stable" && input.channel != "beta") return fail(AppError::invalid("Unknown build channel"));
    if (const auto& v = input.minecraft_version;
        v && (v->empty() || v->size() > kMaxMinecraftVersionBytes || !std::ranges::all_of(*v, is_minecraft_version_char))) {
        return fail(AppError::invalid("Invalid Minecraft version"));
    }
    if (input.width < kMinWidth || input.width > kMaxWidth || input.height < kMinHeight || input.height > kMaxHeight) {
        return fail(AppError::invalid("Resolution out of range"));
    }
    if (input.memory_mb && (*input.memory_mb < kMinMemoryMb || *input.memory_mb > kMaxMemoryMb)) {
        return fail(AppError::invalid("Memory must be between 512 MB and 64 GB"));
    }
    // The map keeps names in ascending byte order, so the first bad one is the first reported.
    for (const auto& [name, value] : input.env) {
        // In a NAME=value entry the first "=" ends the name, and a NUL byte would end the whole
        // entry.
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
            return fail(AppError::invalid("Invalid environment variable name: " + name));
        }
    }
    // A blank folder is skipped because apply_profile_input stores it as absent.
    if (input.game_dir && !is_blank(*input.game_dir)) {
        if (!is_absolute_path(*input.game_dir)) return fail(AppError::invalid("Game directory must be an absolute path"));
        // The game runs the mods it finds there: nobody else may be able to plant or replace files.
        if (auto own = check_folder_private(std::filesystem::path(*input.game_dir)); !own) return own;
    }
    // Only the success matters; the words are dropped and the profile keeps the text as typed.
    if (auto split = split_launch_args(input.extra_args); !split) return fail(split.error());
    return {};
}

Profile apply_profile_input(const ProfileInput& input, Profile profile) {
    profile.name = std::string(trim_unicode(input.name));
    profile.icon = input.icon;
    profile.channel = input.channel;
    profile.minecraft_version = unless_blank(input.minecraft_version);
    // Not trimmed, so the stored path is exactly the one that was checked.
    profile.game_dir = unless_blank(input.game_dir);
    profile.build_variant = input.build_variant;
    profile.width = input.width;
    profile.height = input.height;
    profile.fullscreen = input.fullscreen;
    profile.extra_args = input.extra_args;
    profile.env = input.env;
    profile.memory_mb = input.memory_mb;
    // Blank text is already gone here, so trimming can't leave an empty value.
    profile.quick_join = unless_blank(input.quick_join).transform([](const std::string& t) {
        return std::string(trim_unicode(t));
    });
    profile.ui_mode = input.ui_mode;
    return profile;
}

// Walks the text one UTF-8 character at a time and tracks the open quote. Quotes group but are not
// kept: a "b c"d '' gives the three arguments a, b cd and an empty one.
Result<std::vector<std::string>> split_launch_args(std::string_view text) {
    enum class Quote { None, Double, Single };
    std::vector<std::string> args;
    std::string current;
    // Tells an empty quoted argument from no argument: '' sets it although current stays empty,
    // while a run of spaces adds nothing.
    bool started = false;
    Quote quote = Quote::None;

    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const char* next = g_utf8_find_next_char(p, end);
        // GLib answers null when the character is the last one before the end.
        if (next == nullptr) next = end;
        const std::string_view ch(p, static_cast<std::size_t>(next - p));
        const gunichar c = g_utf8_get_char_validated(p, next - p);
        p = next;
        switch (quote) {
            case Quote::None:
                // Invalid UTF-8 yields values above the Unicode range; such bytes are no space and
                // are kept unchanged.
                if (c < 0x110000 && is_unicode_space(c)) {
                    if (started) args.push_back(std::exchange(current, {}));
                    started = false;
                } else {
                    started = true;
                    if (ch == "\"") {
                        quote = Quote::Double;
                    } else if (ch == "'") {
                        quote = Quote::Single;
                    } else {
                        current += ch;
                    }
                }
                break;
            case Quote::Double:
                if (ch == "\"") {
                    // Closing a quote doesn't end the argument; only a space outside quotes or the
                    // end of the text does.
                    quote = Quote::None;
                } else if (ch == "\\" && p < end && *p == '"') {
                    // p already stands on the escaped quote, so it is skipped here or it would
                    // close the string. A backslash before anything else is kept as it stands.
                    current += '"';
                    ++p;
                } else {
                    current += ch;
                }
                break;
            case Quote::Single:
                // No escapes here: a backslash is an ordinary character.
                if (ch == "'") {
                    quote = Quote::None;
                } else {
                    current += ch;
                }
                break;
        }
    }
    if (quote == Quote::Double) return fail(AppError::invalid("Unclosed \" in launch arguments"));
    if (quote == Quote::Single) return fail(AppError::invalid("Unclosed ' in launch arguments"));
    // The last argument has no space after it to end it.
    if (started) args.push_back(std::move(current));
    return args;
}

}  // namespace vorn
