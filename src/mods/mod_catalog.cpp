/*
 * Turns catalogue answers into the launcher's records. The three read functions take a finished
 * response; the version list is first read in its wire form, then each entry passes through
 * mod_version_from_wire, which settles the file name. The ModDetail codec splits one flat JSON
 * object into summary and extra keys, and merges them again on writing.
 */
#include "mods/mod_catalog.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "api/types/social_types.h"

namespace vorn {

namespace {

constexpr std::string_view kUnnamedModId = "mod";
constexpr std::string_view kPackageExtension = ".vornm";

}  // namespace

ReadStatus read_latest_version(const JsonReadContext&, const Json& in, std::optional<std::string>& out) {
    // Clears any earlier value first, so a number, a null or an object without a text "version"
    // ends as none.
    out.reset();
    if (in.is_string()) {
        out = in.get<std::string>();
    } else if (in.is_object()) {
        if (auto it = in.find("version"); it != in.end() && it->is_string()) out = it->get<std::string>();
    }
    return {};
}

ReadStatus JsonCodec<ModDetail>::read(const JsonReadContext& ctx, const Json& in, ModDetail& out) {
    if (!in.is_object()) return std::unexpected(invalid_type(in, expecting));
    // Filled aside and moved over at the end, so a failed read leaves `out` as it was.
    ModDetail detail;
    if (auto status = read_json_into(ctx, in, detail.detail); !status) return status;
    if (auto status = read_json_into(ctx, in, detail.summary); !status) return status;
    out = std::move(detail);
    return {};
}

OrderedJson JsonCodec<ModDetail>::write(const ModDetail& v) {
    OrderedJson out = write_json(v.summary);
    OrderedJson detail = write_json(v.detail);
    // The two records share no key, so nothing of the summary is overwritten.
    for (auto& [key, value] : detail.items()) out[key] = std::move(value);
    return out;
}

ModVersion mod_version_from_wire(ModVersionWire wire) {
    std::string file_name;
    if (wire.file_name && !wire.file_name->empty()) {
        file_name = std::move(*wire.file_name);
    } else {
        // `id` may point into wire.metadata, so the name must be built before the moves below. An
        // empty id with version "1.2" gives "mod-1.2.vornm" before package_file_part.
        const std::string_view id = wire.metadata.id.empty() ? kUnnamedModId : std::string_view(wire.metadata.id);
        file_name = package_file_part(fmt::format("{}-{}{}", id, wire.version, kPackageExtension));
    }
    return ModVersion{
        .version = std::move(wire.version),
        .channel = std::move(wire.channel),
        .published_at = std::move(wire.published_at),
        .changelog = std::move(wire.changelog),
        .file_url = std::move(wire.file_url),
        .file_name = std::move(file_name),
        .sha256 = std::move(wire.sha256),
        .size = wire.size,
        .metadata = std::move(wire.metadata),
        .game_versions = std::move(wire.game_versions.values),
    };
}

Result<Page> read_mods_page(const ApiResponse& response) { return read_api_answer<Page>(response); }

Result<ModDetail> read_mod_detail(const ApiResponse& response) { return read_api_answer<ModDetail>(response); }

Result<std::vector<ModVersion>> read_mod_versions(const ApiResponse& response) {
    auto wire = read_api_answer<std::vector<ModVersionWire>>(response);
    if (!wire) return fail(wire.error());
    std::vector<ModVersion> versions;
    versions.reserve(wire->size());
    // Keeps the catalogue's order; an empty list stays an empty list.
    for (auto& item : *wire) versions.push_back(mod_version_from_wire(std::move(item)));
    return versions;
}

}  // namespace vorn
