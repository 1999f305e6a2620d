/*
 * Builds and sends the catalogue's search and detail requests. Each coroutine makes a path, wraps
 * it with catalog_get into a GET without bearer or body, awaits api_send and hands the response to
 * the matching reader in mod_catalog. A failure at any step is returned at once.
 */
#include "mods/mod_catalog_requests.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::string_view kModPath = "/mods/{}";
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

ApiRequest catalog_get(std::string path) {
    return ApiRequest{
        .method = HttpMethod::Get, .path = std::move(path), .bearer = std::nullopt, .extra_headers = {},
        .body = ApiBody::none()};
}

}  // namespace

std::string mods_search_path(const ModQuery& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Words made only of white space are left out, so no empty "q" is sent.
    if (const auto words = trim_unicode(query.q); !words.empty()) pairs.emplace_back("q", std::string(words));
    if (query.category && !query.category->empty()) pairs.emplace_back("tag", *query.category);
    if (query.sort) {
        // The match is exact: "newest" is sent as "created", while "Newest" adds no sort pair.
        const auto known = std::ranges::find(kSortValues, std::string_view(*query.sort),
                                             &std::pair<std::string_view, std::string_view>::first);
        if (known != kSortValues.end()) pairs.emplace_back("sort", std::string(known->second));
    }
    // Both numbers are always sent. An untouched query holds 0 for each and becomes page 1 with
    // size 1; a size of 200 becomes 50.
    pairs.emplace_back("page", std::to_string(std::max(query.page, kFirstPage)));
    pairs.emplace_back("per_page", std::to_string(std::clamp(query.per_page, kMinPageSize, kMaxPageSize)));
    return "/mods?" + form_urlencode(pairs);
}

boost::asio::awaitable<Result<Page>> search_mod_catalog(ApiClient& client, ModQuery query) {
    // Lives in the coroutine's frame, so it outlasts the await.
    const ApiRequest request = catalog_get(mods_search_path(query));
    auto sent = co_await api_send(client, request);
    if (!sent) co_return fail(sent.error());
    co_return read_mods_page(*sent);
}

boost::asio::awaitable<Result<ModDetail>> fetch_mod_detail(ApiClient& client, std::string slug) {
    // A slug that service_path refuses ends the call before anything is sent.
    auto path = service_path(kModPath, {slug});
    if (!path) co_return fail(std::move(path.error()));
    const ApiRequest request = catalog_get(std::move(*path));
    auto sent = co_await api_send(client, request);
    if (!sent) co_return fail(sent.error());
    co_return read_mod_detail(*sent);
}

}  // namespace vorn
