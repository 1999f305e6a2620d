/*
 * Supplies the lenient JSON readers that the manifest's record description plugs in, and the rules
 * for mod ids and package file names. The readers turn null into an empty value and leave the
 * output untouched when they refuse a wrong type themselves. The name checks work on bytes and
 * accept ASCII only.
 */
#include "mods/mod_metadata.h"

#include <algorithm>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr std::size_t kMinModIdBytes = 2;
constexpr std::size_t kMaxModIdBytes = 64;
constexpr std::size_t kMinPackageNameBytes = 6;
constexpr std::size_t kMaxPackageNameBytes = 200;
constexpr std::string_view kPackageExtension = ".vornm";

// Plain range tests do not depend on the locale, and no byte of a multi-byte UTF-8 character
// passes them.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

ReadStatus read_string_list_or_null(const JsonReadContext& ctx, const Json& in, std::vector<std::string>& out) {
    if (in.is_null()) {
        out.clear();
        return {};
    }
    return read_json_into(ctx, in, out);
}

// Only the outer shape is checked; each value is stored as it stands, whatever its JSON type, for
// the matching code to interpret.
ReadStatus read_requirement_map(const JsonReadContext&, const Json& in, std::map<std::string, VersionRequirement>& out) {
    if (in.is_null()) {
        out.clear();
        return {};
    }
    if (!in.is_object()) return std::unexpected(invalid_type(in, "a map"));
    // The parsed value already kept the last of a repeated key.
    std::map<std::string, VersionRequirement> items;
    for (const auto& [key, value] : in.items()) items[key] = value;
    out = std::move(items);
    return {};
}

ReadStatus JsonCodec<OneOrMany>::read(const JsonReadContext&, const Json& in, OneOrMany& out) {
    constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum OneOrMany";
    if (in.is_null()) {
        out.values.clear();
        return {};
    }
    if (in.is_string()) {
        out.values = {in.get<std::string>()};
        return {};
    }
    // An empty array passes and gives an empty list; a mixed one such as ["a", 1] is refused
    // whole.
    if (in.is_array() && std::ranges::all_of(in, [](const Json& v) { return v.is_string(); })) {
        out.values = in.get<std::vector<std::string>>();
        return {};
    }
    return std::unexpected(ReadError(kNoVariant));
}

bool is_valid_mod_id(std::string_view id) {
    // The length is tested first, so front() is never called on an empty id. "a" is too short,
    // "a_1" passes and "1ab" fails on its first character.
    if (id.size() < kMinModIdBytes || id.size() > kMaxModIdBytes || !is_lower(id.front())) return false;
    return std::ranges::all_of(id.substr(1), [](char c) { return is_lower(c) || is_digit(c) || c == '_' || c == '-'; });
}

Result<std::string> check_package_file_name(std::string_view name) {
    // ".vornm" alone meets the 6-byte minimum but starts with a dot, so the shortest name that
    // passes has 7 bytes, such as "a.vornm". No separator is in the allowed set, so an accepted
    // name stays within one folder.
    const bool ok = name.size() >= kMinPackageNameBytes && name.size() <= kMaxPackageNameBytes &&
                    name.ends_with(kPackageExtension) && name.front() != '.' &&
                    std::ranges::all_of(name, [](char c) {
                        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.' || c == '_';
                    });
    if (!ok) return fail(AppError::integrity(fmt::format("unsafe package file name `{}`", name)));
    return std::string(name);
}

// Characters are replaced one for one, so the length stays: "My Mod/1.0" becomes "My_Mod_1.0".
std::string package_file_part(std::string_view text) {
    std::string out(text);
    std::ranges::replace_if(out, [](char c) { return c == '/' || c == '\\' || c == ' '; }, '_');
    return out;
}

}  // namespace vorn
