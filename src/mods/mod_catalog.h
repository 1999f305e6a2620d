#pragma once

// The records in which the mod catalogue answers, the search argument of the page, and the
// launcher's own form of a published version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_types.h"
#include "app/app_error.h"
#include "json/json_record.h"
#include "mods/mod_metadata.h"

namespace vorn {

// "latest_version" of a summary: a text as it stands, an object's text "version", else none.
// Never fails, whatever the catalogue sent.
ReadStatus read_latest_version(const JsonReadContext& ctx, const Json& in, std::optional<std::string>& out);

struct ModSummary {
    std::string slug;
    std::string name;
    std::string summary;
    std::string author;
    std::optional<std::string> icon_url;
    std::uint64_t downloads = 0;
    std::optional<std::string> updated_at;
    std::vector<std::string> categories;
    std::optional<std::string> latest_version;
};

template <>
struct JsonRecord<ModSummary> {
    static constexpr std::string_view name = "ModSummary";
    static constexpr bool array_form = true;
    using M = ModSummary;
    static constexpr auto fields = std::make_tuple(
        required("slug", &M::slug), required("name", &M::name), null_defaulted("summary", &M::summary),
        null_defaulted("author", &M::author), optional("icon_url", &M::icon_url),
        defaulted("downloads", &M::downloads), optional("updated_at", &M::updated_at),
        null_defaulted("categories", &M::categories).with_alias("tags").with_reader(&read_string_list_or_null),
        optional("latest_version", &M::latest_version).with_reader(&read_latest_version));
};

// The keys of a mod's detail beside its summary keys, which stand at the same level.
struct ModDetailExtra {
    std::string description_markdown;
    std::optional<std::string> license;
    std::optional<std::string> source_url;
    std::optional<std::string> issues_url;
    std::vector<std::string> gallery;
};

template <>
struct JsonRecord<ModDetailExtra> {
    static constexpr std::string_view name = "ModDetail";
    using M = ModDetailExtra;
    static constexpr auto fields = std::make_tuple(
        null_defaulted("description_markdown", &M::description_markdown).with_alias("description_md"),
        optional("license", &M::license), optional("source_url", &M::source_url),
        optional("issues_url", &M::issues_url),
        null_defaulted("gallery", &M::gallery).with_reader(&read_string_list_or_null));
};

struct ModDetail {
    ModSummary summary;
    ModDetailExtra detail;
};

// An object only: the detail keys are taken first, then the summary is read from the same object,
// where the detail keys are unknown and so ignored.
template <>
struct JsonCodec<ModDetail> {
    static constexpr std::string_view expecting = "struct ModDetail";
    static ReadStatus read(const JsonReadContext& ctx, const Json& in, ModDetail& out);
    static OrderedJson write(const ModDetail& v);
};

// One published version as the catalogue sends it.
struct ModVersionWire {
    std::string version;
    std::string channel;
    std::optional<std::string> published_at;
    std::string changelog;
    std::string file_url;
    std::optional<std::string> file_name;
    std::string sha256;
    std::uint64_t size = 0;
    ModMetadata metadata;
    OneOrMany game_versions;
};

template <>
struct JsonRecord<ModVersionWire> {
    static constexpr std::string_view name = "ModVersionWire";
    static constexpr bool array_form = true;
    using M = ModVersionWire;
    static constexpr auto fields = std::make_tuple(
        required("version", &M::version), null_defaulted("channel", &M::channel),
        optional("published_at", &M::published_at).with_alias("created_at"),
        null_defaulted("changelog", &M::changelog).with_alias("changelog_md"),
        required("file_url", &M::file_url).with_alias("url"), optional("file_name", &M::file_name),
        required("sha256", &M::sha256), required("size", &M::size), required("metadata", &M::metadata),
        defaulted("game_versions", &M::game_versions).with_alias("game_version"));
};

// The launcher's form of a version: the package file name is always filled in.
struct ModVersion {
    std::string version;
    std::string channel;
    std::optional<std::string> published_at;
    std::string changelog;
    std::string file_url;
    std::string file_name;
    std::string sha256;
    std::uint64_t size = 0;
    ModMetadata metadata;
    std::vector<std::string> game_versions;
};

template <>
struct JsonRecord<ModVersion> {
    static constexpr std::string_view name = "ModVersion";
    using M = ModVersion;
    static constexpr auto fields = std::make_tuple(
        required("version", &M::version), required("channel", &M::channel),
        optional("published_at", &M::published_at), required("changelog", &M::changelog),
        required("file_url", &M::file_url), required("file_name", &M::file_name), required("sha256", &M::sha256),
        required("size", &M::size), required("metadata", &M::metadata),
        required("game_versions", &M::game_versions));
};

struct Page {
    std::vector<ModSummary> items;
    std::uint32_t page = 0;
    std::uint32_t per_page = 0;
    std::uint64_t total = 0;
};

template <>
struct JsonRecord<Page> {
    static constexpr std::string_view name = "Page";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::make_tuple(required("items", &Page::items), required("page", &Page::page),
                        required("per_page", &Page::per_page), required("total", &Page::total));
};

// The page's search argument.
struct ModQuery {
    std::string q;
    std::optional<std::string> category;
    std::optional<std::string> sort;
    std::uint32_t page = 0;
    std::uint32_t per_page = 0;
};

template <>
struct JsonRecord<ModQuery> {
    static constexpr std::string_view name = "ModQuery";
    using M = ModQuery;
    static constexpr auto fields =
        std::make_tuple(defaulted("q", &M::q), optional("category", &M::category), optional("sort", &M::sort),
                        defaulted("page", &M::page), defaulted("per_page", &M::per_page));
};

// The version with its package file name filled in: the catalogue's name when it sent one, else
// "{metadata id or "mod"}-{version}.vornm" made safe for a file name.
ModVersion mod_version_from_wire(ModVersionWire wire);

// The answers of the three catalogue requests; an empty answer or a 204 is malformed.
Result<Page> read_mods_page(const ApiResponse& response);
Result<ModDetail> read_mod_detail(const ApiResponse& response);
Result<std::vector<ModVersion>> read_mod_versions(const ApiResponse& response);

}  // namespace vorn
