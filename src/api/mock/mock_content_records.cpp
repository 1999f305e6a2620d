/*
 * Turns fixture entries, and for the user's own cosmetics the state as well, into the JSON objects
 * that routes answer with. Each builder names its output members one by one, so extra members of a
 * fixture entry stay out of the answer. The list builders test for an array before looping, and
 * mock_my_cosmetics reuses the single-record builder before adding what belongs to the user. The
 * state is only read, and each call builds its result anew.
 */
#include "api/mock/mock_content_records.h"

#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_router.h"

namespace vorn {

namespace {

constexpr std::string_view kCosmeticAssetPrefix = "mock://cosmetics/";
constexpr std::string_view kCosmeticAssetSuffix = ".png";

}  // namespace

Json mock_cosmetic_record(const Json& cosmetic) {
    std::string asset_url(kCosmeticAssetPrefix);
    asset_url += json_str_or_empty(cosmetic, "id");
    asset_url += kCosmeticAssetSuffix;
    return Json{
        {"id", json_member(cosmetic, "id")},
        {"kind", json_member(cosmetic, "kind")},
        {"name", json_member(cosmetic, "name")},
        {"description", json_member(cosmetic, "description")},
        {"asset_url", std::move(asset_url)},
        {"preview_url", json_member(cosmetic, "preview_url")},
    };
}

Json mock_cosmetic_records(const Json& cosmetics) {
    Json records = Json::array();
    if (!cosmetics.is_array()) return records;
    for (const Json& cosmetic : cosmetics) records.push_back(mock_cosmetic_record(cosmetic));
    return records;
}

Json mock_my_cosmetics(const MockState& state, const Json& fixture_cosmetics) {
    Json owned = Json::array();
    if (fixture_cosmetics.is_array()) {
        for (const Json& cosmetic : fixture_cosmetics) {
            // The loop walks the fixtures and tests each id for ownership, which is what fixes the
            // order and drops owned ids that have no fixture entry.
            if (!has_text(state.owned_cosmetics, json_str_or_empty(cosmetic, "id"))) continue;
            Json record = mock_cosmetic_record(cosmetic);
            record["acquired_at"] = kMockAcquiredAt;
            owned.push_back(std::move(record));
        }
    }
    // Starts as an object because a default Json is null: with nothing equipped the client gets {}
    // here.
    Json equipped = Json::object();
    for (const auto& [slot, id] : state.equipped) equipped[slot] = id;
    return Json{{"owned", std::move(owned)}, {"equipped", std::move(equipped)}};
}

Json mock_ad_slot_records(const Json& slots) {
    Json records = Json::array();
    if (!slots.is_array()) return records;
    for (const Json& slot : slots) {
        records.push_back(Json{
            {"id", json_member(slot, "id")},
            {"width", json_member(slot, "width")},
            {"height", json_member(slot, "height")},
        });
    }
    return records;
}

Json mock_news_items(const Json& news) {
    Json items = Json::array();
    if (!news.is_array()) return items;
    for (const Json& item : news) {
        // Like the service's list, these items carry no tag.
        items.push_back(Json{
            {"id", json_member(item, "id")},
            {"slug", json_member(item, "id")},
            {"title", json_member(item, "title")},
            {"summary", json_member(item, "summary")},
            {"body_md", json_member(item, "summary")},
            {"image_url", json_member(item, "image_url")},
            {"link_url", json_member(item, "url")},
            {"published_at", json_member(item, "published_at")},
        });
    }
    return items;
}

// The comparison is exact and case-sensitive, so "Windows" would get the name without the
// extension.
std::string mock_client_executable(std::string_view target) {
    constexpr std::string_view kWindowsTarget = "windows";
    return target == kWindowsTarget ? "vorn.exe" : "vorn";
}

Json mock_manifest_file(std::string_view version, std::string_view path, std::uint64_t size) {
    // No real bytes stand behind the mock build, so its digest is a placeholder nothing checks.
    constexpr std::size_t kDigestLength = 64;
    return Json{
        {"path", path},
        {"size", size},
        {"sha256", std::string(kDigestLength, '0')},
        {"url", fmt::format("mock://client/{}/{}", version, path)},
        {"executable", true},
    };
}

}  // namespace vorn
