/*
 * Serves three GET routes by finding the mod for the slug in the path and wrapping what the
 * catalogue functions build into a reply. The handlers leave the mock state unused, and a slug
 * without a mod answers 404.
 */
#include "api/mock/mock_mods_routes.h"

#include "api/mock/mock_mods.h"

namespace vorn {

namespace {

// Segment 0 is "mods". Both handlers that index this segment have a "*" in its place in their
// pattern, so a matched request is sure to have it.
constexpr std::size_t kSlugSegment = 1;

MockResult mods_page(MockState&, const MockRequest& request) { return MockReply::json(mock_mods_page(request.query)); }

// The slug is looked up as the path carries it, percent escapes and all.
MockResult mod_detail(MockState&, const MockRequest& request) {
    const std::string_view slug = request.segments[kSlugSegment];
    const Json* mod = mock_find_mod(slug);
    if (mod == nullptr) return mock_refusal(404, "not_found");
    return MockReply::json(mock_mod_detail(*mod, slug));
}

MockResult mod_versions(MockState&, const MockRequest& request) {
    const Json* mod = mock_find_mod(request.segments[kSlugSegment]);
    if (mod == nullptr) return mock_refusal(404, "not_found");
    Json list = Json::array();
    for (auto& version : mock_mod_versions(*mod)) list.push_back(std::move(version));
    return MockReply::json(std::move(list));
}

constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "mods", false, mods_page},
    {HttpMethod::Get, "mods/*", false, mod_detail},
    {HttpMethod::Get, "mods/*/versions", false, mod_versions},
};

}  // namespace

std::span<const MockRoute> mock_mods_routes() { return kRoutes; }

}  // namespace vorn
