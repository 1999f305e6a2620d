/*
 * Serves the data kept for an account: synced settings, a full export, linked Minecraft accounts,
 * and also the public legal documents. For settings, the revision sent with a read is the one the
 * next write must name, which lets put_sync detect a change made in between. Linking takes two
 * calls that share the state's list of nonces: start_link adds one, and finish_link consumes it
 * and records the account in the user's profile, where unlink and export_data find it. Handlers
 * change the state without locking, relying on the caller to hold it exclusively.
 */
#include "api/mock/mock_data_routes.h"

#include <fmt/format.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_sync_records.h"
#include "fsutil/file_hash.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// 1,048,576 bytes; a blob of exactly this size is still accepted.
constexpr std::size_t kMaxSyncBytes = 1024 * 1024;
// Announced to the client only: the mock's nonces never expire.
constexpr std::int64_t kLinkExpiresInSeconds = 300;
constexpr std::int64_t kExportFormatVersion = 1;
constexpr std::string_view kControllerNote =
    "This file contains all personal data the Vorn service stores about your account.";
constexpr std::size_t kBlobKeySegment = 2;
constexpr std::size_t kUuidSegment = 2;
constexpr std::size_t kLegalKindSegment = 1;

// ---- settings sync ------------------------------------------------------------------------------

MockResult list_sync(MockState& state, const MockRequest&) {
    // Sorting by key keeps the answer's order independent of how the state stores the blobs.
    std::vector<Json> items = mock_sync_list(state.sync_blobs, mock_now_text());
    sort_by_key_text(items);
    return MockReply::json(Json(std::move(items)));
}

MockResult get_sync(MockState& state, const MockRequest& request) {
    // put_sync decodes the segment in the same way before storing, so both sides must keep using
    // the decoded key.
    const std::string key = decode_path_segment(request.segments[kBlobKeySegment]);
    auto entry = state.sync_blobs.find(key);
    if (entry == state.sync_blobs.end()) return mock_refusal(404, "not_found");
    // The blob goes back as the stored bytes, not wrapped in JSON, so its revision has to travel
    // in the headers.
    return MockReply::raw(entry->second.data, sync_revision_headers(entry->second.revision));
}

// A write succeeds only against the revision it was based on. A first write with base 0 stores
// revision 1, and a second with base 1 stores 2; another client still at base 1 then gets 409 with
// current_rev 2, and the stored blob stays untouched.
MockResult put_sync(MockState& state, const MockRequest& request) {
    std::string key = decode_path_segment(request.segments[kBlobKeySegment]);
    // Only a body of plain bytes is accepted. The checks run in a fixed order, so a request with
    // several faults is answered for the first: body form, size, base revision, then conflict.
    const auto* raw = std::get_if<ApiBody::Bytes>(&request.raw_body->content);
    if (raw == nullptr) return mock_refusal(400, "invalid_body");
    if (raw->bytes.size() > kMaxSyncBytes) return mock_refusal(413, "payload_too_large");
    const auto base = parse_base_revision(find_base_revision_header(*request.extra_headers));
    if (!base) return mock_refusal(428, "if_match_required");
    auto entry = state.sync_blobs.find(key);
    // A key not stored yet counts as revision 0, so base 0 means create, and base 3 for an unknown
    // key is a conflict.
    const std::int64_t current = entry == state.sync_blobs.end() ? 0 : entry->second.revision;
    if (*base != current) {
        MockError conflict = MockError::of(409, "revision_conflict");
        conflict.extra = Json{{"current_rev", current}};
        return std::unexpected(std::move(conflict));
    }
    const std::int64_t next = *base + 1;
    // Creates or replaces the entry. The key is moved away here, so it must not be used
    // afterwards.
    state.sync_blobs[std::move(key)] = SyncEntry{next, raw->bytes};
    return MockReply::json_with_headers(Json{{"rev", next}}, 200, sync_revision_headers(next));
}

// ---- data export --------------------------------------------------------------------------------

MockResult export_data(MockState& state, const MockRequest&) {
    Json equipped = Json::object();
    for (const auto& [slot, id] : state.equipped) equipped[slot] = id;
    // The profile is exported whole, so the Minecraft accounts appear both inside it and under
    // their own member. Owned cosmetics are bare ids here, not the records of mock_my_cosmetics,
    // and friend requests and security events are empty lists whatever the state holds.
    return MockReply::json(Json{
        {"format_version", kExportFormatVersion},
        {"generated_at", mock_now_text()},
        {"controller_note", kControllerNote},
        {"account", state.me},
        {"sessions", state.sessions},
        {"minecraft_accounts", json_member(state.me, "minecraft_accounts")},
        {"consents", json_member(state.consents, "consents")},
        {"friends", mock_friend_summaries(state.friends)},
        {"friend_requests", Json::array()},
        {"blocked_users", state.blocked},
        {"settings_sync", mock_sync_export(state.sync_blobs)},
        {"cosmetics", {{"owned", state.owned_cosmetics}, {"equipped", std::move(equipped)}}},
        {"security_events", Json::array()},
    });
}

// ---- Minecraft account link ---------------------------------------------------------------------

std::string server_id_of(const std::string& nonce) {
    std::string digest = hash_bytes_hex(nonce, HashKind::Sha1);
    // Leading zeros are dropped, so the id can be shorter than the 40 digits of a SHA-1: a digest
    // starting with "00a3" leaves 38 digits starting with "a3".
    digest.erase(0, digest.find_first_not_of('0'));
    return digest;
}

MockResult start_link(MockState& state, const MockRequest&) {
    // The counter keeps nonces apart when two attempts start at the same clock value: the hashed
    // texts then end in, say, "-1" and "-2".
    const std::uint64_t number = ++state.counter;
    std::string nonce = hash_bytes_hex(fmt::format("nonce-{}-{}", unix_now(), number), HashKind::Sha1);
    // Added to the list, not put in place of an earlier nonce, so several attempts can be open at
    // once.
    state.link_nonces.push_back(nonce);
    // Derived before the return statement moves the nonce away.
    std::string server_id = server_id_of(nonce);
    return MockReply::json(
        Json{{"nonce", std::move(nonce)}, {"server_id", std::move(server_id)}, {"expires_in", kLinkExpiresInSeconds}});
}

MockResult finish_link(MockState& state, const MockRequest& request) {
    const auto position = position_of_text(state.link_nonces, body_text(request, "nonce"));
    if (!position) return mock_refusal(400, "invalid_or_expired_nonce", "unknown or expired link attempt");
    // Used up whatever follows.
    state.link_nonces.erase(state.link_nonces.begin() + static_cast<std::ptrdiff_t>(*position));
    // The session server's proof is not checked here: the name alone decides.
    const Json* account = find_by_name_ignore_case(json_member(load_fixtures(), "minecraft_accounts"),
                                                   body_text(request, "username"));
    // The nonce is already gone at this point, so another try has to begin with start_link.
    if (account == nullptr) return mock_refusal(403, "mojang_verification_failed");

    // Uuid and name come from the fixture, so the stored name keeps the fixture's spelling even if
    // the request wrote it in other case.
    Json record{{"uuid", json_member(*account, "uuid")}, {"name", json_member(*account, "name")},
                {"linked_at", mock_now_text()}};
    Json& linked = state.me["minecraft_accounts"];
    if (linked.is_array()) {
        // Dropping an entry with the same uuid first means that linking an account twice leaves
        // one entry, at the end of the list and with the new time.
        remove_same_uuid(linked, record);
        linked.push_back(record);
    }
    return MockReply::json(std::move(record));
}

MockResult unlink(MockState& state, const MockRequest& request) {
    Json& linked = state.me["minecraft_accounts"];
    if (!linked.is_array()) return mock_refusal(500, "internal");
    // The size before and after tells whether an account was removed; an equal size means the uuid
    // was not linked, which is answered with 404.
    const std::size_t before = linked.size();
    remove_minecraft_by_uuid(linked, request.segments[kUuidSegment]);
    if (linked.size() == before) return mock_refusal(404, "not_found");
    return MockReply::no_content();
}

// ---- legal documents ----------------------------------------------------------------------------

MockResult get_legal(MockState&, const MockRequest& request) {
    const Json& legal = json_member(load_fixtures(), "legal");
    const std::string kind(request.segments[kLegalKindSegment]);
    // This test must come before the lookup below: operator[] on a const Json cannot insert a
    // missing key and requires it to exist.
    if (!legal.is_object() || !legal.contains(kind)) return mock_refusal(404, "not_found");
    const Json& document = legal[kind];
    // The older key names, as the service still sends them.
    return MockReply::json(Json{{"kind", json_member(document, "kind")},
                                {"version", json_member(document, "version")},
                                {"effective_at", json_member(document, "published_at")},
                                {"content_md", json_member(document, "body_markdown")}});
}

// The legal document route is the one marked false, and its handler takes nothing from the state;
// the handlers of the other routes all work on it.
constexpr MockRoute kRoutes[] = {
    {HttpMethod::Get, "me/sync", true, list_sync},
    {HttpMethod::Get, "me/sync/*", true, get_sync},
    {HttpMethod::Put, "me/sync/*", true, put_sync},
    {HttpMethod::Get, "me/export", true, export_data},
    {HttpMethod::Post, "me/minecraft/link/start", true, start_link},
    {HttpMethod::Post, "me/minecraft/link/finish", true, finish_link},
    {HttpMethod::Delete, "me/minecraft/*", true, unlink},
    {HttpMethod::Get, "legal/*/current", false, get_legal},
};

}  // namespace

std::span<const MockRoute> mock_data_routes() { return kRoutes; }

}  // namespace vorn
