/*
 * Fetches the cosmetics catalogue and reads or changes the user's own cosmetics. The catalogue is
 * requested without the session, while the user's requests share one helper that differs only in
 * method, path and body. Equipping takes two requests in order: the current slots are read first,
 * because only they tell which slots the write has to empty.
 */
#include "content/cosmetics.h"

#include "api/session.h"

namespace vorn {

namespace {

constexpr std::string_view kCatalogPath = "/cosmetics";
constexpr std::string_view kMinePath = "/me/cosmetics";
constexpr std::string_view kEquipPath = "/me/cosmetics/equipped";

}  // namespace

boost::asio::awaitable<Result<std::vector<Cosmetic>>> cosmetics_catalog(ApiClient& client) {
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = std::string(kCatalogPath);
    auto answer = co_await api_send(client, request);
    if (!answer) co_return fail(answer.error());
    co_return read_cosmetic_list(*answer);
}

boost::asio::awaitable<Result<MyCosmetics>> request_my_cosmetics(ApiClient& client, HttpMethod method,
                                                                 std::string path, std::optional<Json> body) {
    ApiRequest request;
    request.method = method;
    request.path = std::move(path);
    // Only a missing optional means no body; a value that is present goes out as JSON.
    request.body = body ? ApiBody::json(std::move(*body)) : ApiBody::none();
    auto answer = co_await api_send_authed(client, std::move(request));
    if (!answer) co_return fail(answer.error());
    co_return read_my_cosmetics(*answer);
}

boost::asio::awaitable<Result<MyCosmetics>> cosmetics_mine(ApiClient& client) {
    co_return co_await request_my_cosmetics(client, HttpMethod::Get, std::string(kMinePath));
}

boost::asio::awaitable<Result<MyCosmetics>> cosmetics_equip(ApiClient& client,
                                                            std::map<std::string, std::string> wanted) {
    // When this read fails the call ends here, before the write, so the equipment is not changed.
    auto current = co_await request_my_cosmetics(client, HttpMethod::Get, std::string(kMinePath));
    if (!current) co_return fail(current.error());
    // No lock between the read and the write: of two overlapping calls the later write wins,
    // and the page sends one at a time.
    Json body = equip_body(merge_equipped(current->equipped, wanted));
    co_return co_await request_my_cosmetics(client, HttpMethod::Put, std::string(kEquipPath), std::move(body));
}

// With current {hat: a, cape: b} and wanted {hat: c} the result is {cape: none, hat: c}. An empty
// wanted therefore empties every slot in current.
EquipRequest merge_equipped(const std::map<std::string, std::string>& current,
                            const std::map<std::string, std::string>& wanted) {
    EquipRequest slots;
    for (const auto& [slot, id] : current) {
        if (!wanted.contains(slot)) slots.emplace(slot, std::nullopt);
    }
    for (const auto& [slot, id] : wanted) slots[slot] = id;
    return slots;
}

Json equip_body(const EquipRequest& slots) {
    // Starts as an object, so that no slots at all give {"equipped": {}} rather than {"equipped":
    // null}.
    Json equipped = Json::object();
    for (const auto& [slot, id] : slots) equipped[slot] = id ? Json(*id) : Json(nullptr);
    return Json{{"equipped", std::move(equipped)}};
}

}  // namespace vorn
