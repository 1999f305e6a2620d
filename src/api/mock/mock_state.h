#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/mock/mock_backend.h"
#include "json/json_doc.h"

namespace vorn {

// Tokens are never looked up: any text with these prefixes is a token the mock issued.
inline constexpr std::string_view kMockAccessTokenPrefix = "mock-access-";
inline constexpr std::string_view kMockRefreshTokenPrefix = "mock-refresh-";

// A registration that waits for its e-mail to be verified.
struct PendingRegistration {
    std::string email;
    std::string display_name;
    bool over_16 = false;
};

// One synced blob.
struct SyncEntry {
    std::int64_t revision = 0;
    std::string data;
};

// The account data of the imitated service. Plain data: only code that holds the API client's
// mock-state lock touches it. Records are generic JSON values because the routes answer them as
// they are kept.
struct MockState {
    std::string password;  // of the last successful sign-in; empty accepts any but "" and "wrong"
    std::vector<Json> sessions;           // {id, kind, ua_coarse, created_at, last_used_at, expires_at, current}
    std::vector<Json> friends;            // {user_id, display_name, since, status, server}
    std::vector<Json> incoming_requests;  // {id, user {user_id, display_name}, created_at}
    std::vector<Json> outgoing_requests;  // same shape
    std::vector<Json> blocked;            // {user_id, display_name, since}
    std::vector<std::string> owned_cosmetics;
    std::vector<std::string> link_nonces;
    std::optional<PendingRegistration> pending_registration;
    Json me;        // object
    Json consents;  // {current_policy_version, personalised_ads_allowed, consents [...]}
    std::unordered_map<std::string, SyncEntry> sync_blobs;
    std::map<std::string, std::string> equipped;  // slot -> cosmetic id
    std::uint64_t counter = 0;  // numbers issued sessions, link starts and outgoing requests
    bool two_factor_pending = false;
};

// The state built from a fixtures document at the time `now` (whole seconds since 1970). A part of
// the document that is missing or of another type counts as empty; nothing here fails.
MockState mock_state_from_fixtures(const Json& fixtures, std::uint64_t now);

// The consents state for a consents object of the fixtures' shape {policy_version,
// ads_personalisation, analytics, marketing_emails, updated_at}.
Json mock_consents_state(const Json& consents, bool personalised_ads_allowed);

// One consent record of a purpose the user chooses; policy_version is kept only once the choice
// was made (updated_at not null).
Json mock_consent_record(std::string_view purpose, bool granted, const Json& policy_version, const Json& updated_at);

// Advances the counter and answers a session numbered with its new value:
// {session_id, access_token, refresh_token, expires_in, csrf_token}.
Json mock_issue_session(MockState& state);

// The request record of one fixture friend request (its Minecraft details are dropped).
Json mock_request_record(const Json& entry);

}  // namespace vorn
