#include "mods/mod_catalog_requests.h"

namespace vorn {

namespace {

ApiRequest catalog_get(std::string path) {
    return ApiRequest{
        .method = HttpMethod::Get, .path = std::move(path), .bearer = std::nullopt, .extra_headers = {},
        .body = ApiBody::none()};
}

}  // namespace

boost::asio::awaitable<Result<Page>> search_mod_catalog(ApiClient& client, ModQuery query) {
    const ApiRequest request = catalog_get(mods_search_path(query));
    auto sent = co_await api_send(client, request);
    if (!sent) co_return fail(sent.error());
    co_return read_mods_page(*sent);
}

boost::asio::awaitable<Result<ModDetail>> fetch_mod_detail(ApiClient& client, std::string slug) {
    const ApiRequest request = catalog_get("/mods/" + encode_path_segment(slug));
    auto sent = co_await api_send(client, request);
    if (!sent) co_return fail(sent.error());
    co_return read_mod_detail(*sent);
}

}  // namespace vorn
