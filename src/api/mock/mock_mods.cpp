/*
 * Builds the catalogue's answers from the fixture mods and makes their packages as zip archives in
 * memory. A search parses its query, filters and sorts pointers to the mods, then cuts out one
 * page; a detail joins a summary with the first of the mod's versions. Each version object builds
 * its whole package just to publish the digest and size. Packages are not cached, so a published
 * digest holds only while the same inputs give the same bytes.
 */
#include "api/mock/mock_mods.h"

#include <algorithm>
#include <array>
#include <span>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "api/mock/mock_backend.h"
#include "api/mock/mock_json.h"
#include "fsutil/file_hash.h"
#include "fsutil/time.h"
#include "fsutil/unicode_text.h"
#include "fsutil/zip_handles.h"
#include "microsoft/oauth/web_url.h"

namespace vorn {

namespace {

constexpr std::string_view kPlaceholderWebHost = "https://mods.example.com";
constexpr std::uint64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kUpdatedSpreadDays = 40;
constexpr std::uint64_t kNewestVersionAge = 259'200;    // 3 days
constexpr std::uint64_t kVersionSpacing = 1'814'400;   // 21 days
constexpr std::string_view kGameVersion = "26.2";
constexpr std::uint32_t kDefaultPerPage = 20;
constexpr std::uint32_t kMaxPerPage = 50;
// One entry for each time the unfiltered catalogue is listed. The first stands for the mod itself,
// whose name is left as it is; the second copy of "Map" is "Map II" with "-2" on its slug.
constexpr std::array<std::string_view, 3> kCopySuffixes = {"", "II", "III"};

// Every entry is written with these settings so that the bytes, and so the published digests,
// never change between calls or runs.
constexpr zip_int32_t kDeflateLevel = 6;
// DOS dates pack the years since 1980, the month and the day into 7, 4 and 5 bits, so 0x0021 is
// year 0, month 1, day 1.
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTime = 0;
// A zip entry's Unix mode sits in the upper 16 bits of its external attributes, hence the shift.
constexpr zip_uint32_t kRegularFile0644 = 0100644u << 16;

// "+"? then digits, at most 4,294,967,295.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // from_chars accepts no "+", so one is dropped here; "++5" and a lone "+" then fail the digit
    // check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large is an error, not a wrapped value: "4294967296" gives none instead of 0.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing, negative or fractional count reads as 0, so sorting and the update age have a number
// to work with. The second test takes non-negative counts that are stored as signed.
std::uint64_t downloads_of(const Json& mod) {
    const Json& d = json_member(mod, "downloads");
    if (d.is_number_unsigned()) return d.get<std::uint64_t>();
    if (d.is_number_integer() && d.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(d.get<std::int64_t>());
    return 0;
}

// An empty list stands in when "mods" is missing or no list, so callers loop without a check. Both
// lists are static, which is why mock_find_mod and mock_mods_page can keep pointers to their
// elements.
const Json& fixture_mods() {
    static const Json kNone = Json::array();
    const Json& mods = json_member(load_fixtures(), "mods");
    return mods.is_array() ? mods : kNone;
}

// After parse_mod_query, `q` is lower-cased, `page` is at least 1 and `per_page` lies between 1
// and 50; mock_mods_page needs this for its `page - 1`.
struct ModQuery {
    std::string q;
    std::string tag;
    std::string sort = "updated";
    std::uint32_t page = 1;
    std::uint32_t per_page = kDefaultPerPage;
};

// A repeated key overwrites the earlier value and unknown keys are ignored. Bad numbers do not
// fail the request: page=0 gives 1, per_page=500 gives 50, per_page=0 gives 1 and per_page=abc
// gives 20.
ModQuery parse_mod_query(std::string_view query) {
    ModQuery out;
    for (auto& [key, value] : parse_form_pairs(query)) {
        if (key == "q") {
            out.q = lowercase_unicode(value);
        } else if (key == "tag") {
            out.tag = value;
        } else if (key == "sort") {
            out.sort = value;
        } else if (key == "page") {
            out.page = std::max<std::uint32_t>(parse_u32(value).value_or(1), 1);
        } else if (key == "per_page") {
            out.per_page = std::clamp<std::uint32_t>(parse_u32(value).value_or(kDefaultPerPage), 1, kMaxPerPage);
        }
    }
    return out;
}

// Both filters must hold when both are set. `q` may occur anywhere in the name, summary or author,
// without regard to case; `tag` has to equal a whole category, case included.
bool mock_mod_matches(const Json& mod, const ModQuery& query) {
    if (!query.q.empty()) {
        const bool hit = std::ranges::any_of(std::array{"name", "summary", "author"}, [&](const char* key) {
            return lowercase_unicode(json_str_or_empty(mod, key)).find(query.q) != std::string::npos;
        });
        if (!hit) return false;
    }
    if (!query.tag.empty()) {
        const Json& categories = json_member(mod, "categories");
        if (!categories.is_array()) return false;
        return std::ranges::any_of(categories, [&](const Json& c) { return c.is_string() && c.get_ref<const std::string&>() == query.tag; });
    }
    return true;
}

// Anything but "created" and "name", the default "updated" included, sorts by downloads with the
// highest first. The sorts are stable, so mods with equal keys stay in fixture order.
void sort_mods(std::vector<const Json*>& mods, std::string_view sort) {
    if (sort == "created") {
        std::ranges::stable_sort(mods, {}, [](const Json* m) { return std::string(json_str_or_empty(*m, "slug")); });
    } else if (sort == "name") {
        std::ranges::stable_sort(mods, {}, [](const Json* m) { return lowercase_unicode(json_str_or_empty(*m, "name")); });
    } else {
        std::ranges::stable_sort(mods, std::greater<>{}, [](const Json* m) { return downloads_of(*m); });
    }
}

// The catalogue's own Minecraft version and the one of every client build the mock offers: a mod
// that supported none of the mock's builds could never be installed into a mock profile.
Json mock_game_versions() {
    Json versions = Json::array({kGameVersion});
    const Json& release = json_member(load_fixtures(), "release");
    if (!release.is_object()) return versions;
    for (const auto& [channel, build] : release.items()) {
        const Json& minecraft = json_member(build, "minecraft");
        // Builds that share a Minecraft version add it once, and a build without a text there adds
        // nothing; the catalogue's own version stays first.
        if (minecraft.is_string() && std::ranges::find(versions, minecraft) == versions.end()) versions.push_back(minecraft);
    }
    return versions;
}

// "-beta" is looked for first, so a version with both marks is a beta. The dash counts: "1.0beta"
// is a release.
std::string channel_of(std::string_view version) {
    if (version.find("-beta") != std::string_view::npos) return "beta";
    if (version.find("-alpha") != std::string_view::npos) return "alpha";
    return "release";
}

std::string description_of(const Json& mod) {
    return fmt::format(
        "# {}\n\n{}\n\n## Features\n\n- Works with **Vorn Client 0.9+**\n- Configurable from the in-game mods screen\n"
        "- Zero overhead when disabled\n\n## Notes\n\nThis description is *mock data*. Report problems on the "
        "[issue tracker]({}/issues).",
        json_str_or_empty(mod, "name"), json_str_or_empty(mod, "summary"), kPlaceholderWebHost);
}

// Borrowed views. libzip gets the bytes without a copy, so they must stay alive until zip_close in
// write_zip has compressed them.
struct ZipInput {
    std::string_view name;
    std::string_view bytes;
};

// The archive of `entries`, in order, written into memory.
Result<std::string> write_zip(std::span<const ZipInput> entries) {
    zip_error_t error;
    zip_error_init(&error);
    ZipSource out(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!out) return fail(zip_error_of(&error));
    zip_source_keep(out.get());  // the archive drops its reference on close; the bytes are read after
    ZipArchive za(zip_open_from_source(out.get(), ZIP_TRUNCATE, &error));
    if (!za) {
        zip_source_free(out.get());  // the reference the archive would have taken over
        return fail(zip_error_of(&error));
    }
    for (const auto& entry : entries) {
        zip_source_t* data = zip_source_buffer(za.get(), entry.bytes.data(), entry.bytes.size(), 0);
        if (data == nullptr) return fail(zip_archive_error(za.get()));
        // The name is copied into a string because libzip wants a terminated text, which a view
        // does not promise.
        const zip_int64_t index = zip_file_add(za.get(), std::string(entry.name).c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds, so here it must still be
            // freed. In the error returns further down the archive already owns it, and freeing it
            // there would be a double free.
            zip_source_free(data);
            return fail(zip_archive_error(za.get()));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        // The time has to be set: libzip would otherwise stamp the entry with the current one, and
        // the digest would differ from call to call.
        if (zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_dostime(za.get(), i, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(za.get(), i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
            return fail(zip_archive_error(za.get()));
        }
    }
    // Compression and writing happen only here, so a problem with an entry's data can first show
    // at this point. On failure the archive stays open and its handle still has to discard it,
    // which is why the release comes after.
    if (zip_close(za.get()) != 0) return fail(zip_archive_error(za.get()));
    (void)za.release();  // closed: nothing left to discard

    zip_stat_t stat;
    zip_stat_init(&stat);
    // The finished size is needed before reading, since the string is allocated in one piece; a
    // read of any other length counts as a failure.
    if (zip_source_stat(out.get(), &stat) != 0 || zip_source_open(out.get()) != 0) {
        return fail(zip_error_of(zip_source_error(out.get())));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t got = zip_source_read(out.get(), bytes.data(), bytes.size());
    zip_source_close(out.get());
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) return fail(zip_error_of(zip_source_error(out.get())));
    return bytes;
}

}  // namespace

// The exact match comes first, so a mod whose own slug is "area-51" is found under it. Otherwise
// one numeric ending is cut at the last dash: "map-2" leads to "map", and so does "map-99", as the
// number is not checked against the copies listed. "map-2-3" looks for "map-2" only.
const Json* mock_find_mod(std::string_view slug) {
    const Json& mods = fixture_mods();
    auto by_slug = [&](std::string_view wanted) -> const Json* {
        for (const auto& mod : mods) {
            const Json& s = json_member(mod, "slug");
            if (s.is_string() && s.get_ref<const std::string&>() == wanted) return &mod;
        }
        return nullptr;
    };
    if (const Json* exact = by_slug(slug)) return exact;
    const std::size_t dash = slug.rfind('-');
    if (dash == std::string_view::npos || !parse_u32(slug.substr(dash + 1))) return nullptr;
    return by_slug(slug.substr(0, dash));
}

Json mock_mod_summary(const Json& mod) {
    // The age comes from the download count, so it differs between mods yet stays fixed for each:
    // 125,050 downloads leave 10 after division by 40, which puts the update 10 days before now.
    const std::uint64_t age_days = downloads_of(mod) % kUpdatedSpreadDays;
    return Json{
        {"author", json_member(mod, "author")},
        {"icon_url", nullptr},
        {"name", json_member(mod, "name")},
        {"slug", json_member(mod, "slug")},
        {"summary", json_member(mod, "summary")},
        {"tags", json_member(mod, "categories")},
        {"updated_at", format_utc_iso8601(unix_now() - age_days * kSecondsPerDay)},
    };
}

Json mock_mods_page(std::string_view query_text) {
    const ModQuery query = parse_mod_query(query_text);
    std::vector<const Json*> kept;
    for (const auto& mod : fixture_mods()) {
        if (mock_mod_matches(mod, query)) kept.push_back(&mod);
    }
    sort_mods(kept, query.sort);

    // Only an unfiltered listing is repeated; a search or tag lists each hit once. The sort order
    // does not count as a filter.
    const bool whole_catalogue = query.q.empty() && query.tag.empty();
    const std::size_t copies = whole_catalogue ? kCopySuffixes.size() : 1;
    const std::size_t total = kept.size() * copies;
    // Widened before the multiplication, because a page number near the 32-bit limit times 50
    // would overflow.
    const std::uint64_t first = static_cast<std::uint64_t>(query.page - 1) * query.per_page;

    Json items = Json::array();
    // Positions run through the copies back to back. With 10 mods and 20 per page, page 2 starts
    // at 20, and position 23 is copy 2 of the mod at index 3, shown with "III" and "-3". A page
    // past the end is empty. If no mod was kept, `total` is 0 and the divisions by `kept.size()`
    // are not reached.
    for (std::uint64_t position = first; position < total && items.size() < query.per_page; ++position) {
        const std::size_t copy = static_cast<std::size_t>(position / kept.size());
        const Json& mod = *kept[static_cast<std::size_t>(position % kept.size())];
        Json summary = mock_mod_summary(mod);
        if (copy > 0) {
            // mock_find_mod cuts this number off again, so a copy's slug leads back to its mod.
            summary["slug"] = fmt::format("{}-{}", json_str_or_empty(mod, "slug"), copy + 1);
            summary["name"] = fmt::format("{} {}", json_str_or_empty(mod, "name"), kCopySuffixes[copy]);
        }
        items.push_back(std::move(summary));
    }
    return Json{{"items", std::move(items)}, {"page", query.page}, {"per_page", query.per_page}, {"total", total}};
}

// `path_slug` goes into the source address only. The "slug" and "name" are those of the fixture
// mod, so a request for "map-2" is answered with "map".
Json mock_mod_detail(const Json& mod, std::string_view path_slug) {
    Json detail = mock_mod_summary(mod);
    auto versions = mock_mod_versions(mod);
    detail["description_md"] = description_of(mod);
    detail["license"] = "MIT";
    detail["homepage_url"] = nullptr;
    detail["source_url"] = fmt::format("{}/src/{}", kPlaceholderWebHost, path_slug);
    detail["created_at"] = detail["updated_at"];
    // The first version that could be built counts as the latest, so the fixtures have to list the
    // newest first.
    detail["latest_version"] = versions.empty() ? Json(nullptr) : std::move(versions.front());
    return detail;
}

std::vector<Json> mock_mod_versions(const Json& mod) {
    const std::string slug(json_str_or_empty(mod, "slug"));
    const Json& depends = json_member(mod, "depends");
    const Json& versions = json_member(mod, "versions");
    std::vector<Json> out;
    if (!versions.is_array()) return out;
    for (std::size_t position = 0; position < versions.size(); ++position) {
        // A version left out still uses up its position, so the dates of the ones after it do not
        // shift.
        if (auto version = mock_mod_version(slug, depends, mod, position, versions[position])) {
            out.push_back(std::move(*version));
        }
    }
    return out;
}

std::optional<Json> mock_mod_version(std::string_view slug, const Json& depends, const Json& mod,
                                     std::size_t position, const Json& version) {
    if (!version.is_string()) return std::nullopt;
    const std::string& text = version.get_ref<const std::string&>();
    auto package = build_mock_mod_package(slug, text, depends);
    if (!package) return std::nullopt;
    // Written apart from the manifest inside the package: id, version and depends must agree in
    // both, while the name is the mod's own here and the slug there.
    const Json metadata{
        {"breaks", Json::object()}, {"depends", depends},         {"id", slug},           {"name", json_member(mod, "name")},
        {"provides", Json::array()}, {"schemaVersion", 1}, {"version", text},
    };
    // Each position is 21 days older than the one before: position 0 is 3 days old, position 1 is
    // 24 and position 2 is 45.
    return Json{
        {"changelog_md", "- Fixes and improvements in " + text},
        {"channel", channel_of(text)},
        {"created_at", format_utc_iso8601(unix_now() - kNewestVersionAge - position * kVersionSpacing)},
        {"game_versions", mock_game_versions()},
        {"metadata", metadata},
        {"sha256", hash_bytes_hex(*package, HashKind::Sha256)},
        {"size", package->size()},
        {"url", fmt::format("mock://mods/{}/{}", slug, text)},
        {"version", text},
    };
}

Result<std::string> build_mock_mod_package(std::string_view slug, std::string_view version, const Json& depends) {
    const Json manifest_value{
        {"depends", depends},
        {"entrypoints", {{"client", Json::array({"init"})}}},
        {"environment", "client"},
        {"id", slug},
        {"name", slug},
        {"runtime", "lua"},
        {"schemaVersion", 1},
        {"version", version},
    };
    auto manifest = json_pretty(manifest_value);
    if (!manifest) return fail(manifest.error());
    const std::string main_lua = fmt::format("-- mock mod {} {}\nfunction init() end\n", slug, version);
    // One line per file with the digest, two spaces and the name, as sha256sum writes them. The
    // list leaves itself out, since it could not hold its own digest.
    const std::string checksums =
        fmt::format("{}  main.lua\n{}  vorn.mod.json\n", hash_bytes_hex(main_lua, HashKind::Sha256),
                    hash_bytes_hex(*manifest, HashKind::Sha256));
    // The order is part of the archive's bytes; swapping two entries changes the digest of each
    // package.
    const std::array<ZipInput, 3> entries = {{
        {"vorn.mod.json", *manifest},
        {"main.lua", main_lua},
        {"META-INF/vorn.sha256", checksums},
    }};
    return write_zip(entries);
}

}  // namespace vorn
