#include "mods/mod_catalog.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "api/types/social_types.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::string_view kUnnamedModId = "mod";
constexpr std::string_view kPackageExtension = ".vornm";
constexpr std::uint32_t kFirstPage = 1;
constexpr std::uint32_t kMinPageSize = 1;
constexpr std::uint32_t kMaxPageSize = 50;

// The sorts the catalogue understands, by the name the page uses for them. Anything else leaves
// the catalogue's own order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSortValues = {{
    {"newest", "created"},
    {"created", "created"},
    {"updated", "updated"},
    {"name", "name"},
}};

}  // namespace

ReadStatus read_latest_version(const JsonReadContext&, const Json& in, std::optional<std::string>& out) {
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
    ModDetail detail;
    if (auto status = read_json_into(ctx, in, detail.detail); !status) return status;
    if (auto status = read_json_into(ctx, in, detail.summary); !status) return status;
    out = std::move(detail);
    return {};
}

OrderedJson JsonCodec<ModDetail>::write(const ModDetail& v) {
    OrderedJson out = write_json(v.summary);
    for (auto& [key, value] : write_json(v.detail).items()) out[key] = std::move(value);
    return out;
}

ModVersion mod_version_from_wire(ModVersionWire wire) {
    std::string file_name;
    if (wire.file_name && !wire.file_name->empty()) {
        file_name = std::move(*wire.file_name);
    } else {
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
    for (auto& item : *wire) versions.push_back(mod_version_from_wire(std::move(item)));
    return versions;
}

std::string mods_search_path(const ModQuery& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const auto words = trim_unicode(query.q); !words.empty()) pairs.emplace_back("q", std::string(words));
    if (query.category && !query.category->empty()) pairs.emplace_back("tag", *query.category);
    if (query.sort) {
        const auto known = std::ranges::find(kSortValues, std::string_view(*query.sort),
                                             &std::pair<std::string_view, std::string_view>::first);
        if (known != kSortValues.end()) pairs.emplace_back("sort", std::string(known->second));
    }
    pairs.emplace_back("page", std::to_string(std::max(query.page, kFirstPage)));
    pairs.emplace_back("per_page", std::to_string(std::clamp(query.per_page, kMinPageSize, kMaxPageSize)));
    return "/mods?" + form_urlencode(pairs);
}

}  // namespace vorn
