#pragma once

// The two secrets of a real Minecraft account, kept only in the credential store under names
// built from the account's uuid: the last Minecraft services token and the Microsoft refresh
// token that makes a new one without the browser. Mock accounts have neither.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "json/json_record.h"
#include "platform/credential_store.h"

namespace vorn {

inline constexpr std::string_view kMcTokenEntryPrefix = "mc-token:";
inline constexpr std::string_view kMsRefreshEntryPrefix = "ms-refresh:";

// The cached Minecraft services token and the end of its validity (seconds since 1970).
struct McToken {
    std::string access_token;
    std::uint64_t expires_at = 0;

    friend bool operator==(const McToken&, const McToken&) = default;
};

template <>
struct JsonRecord<McToken> {
    static constexpr std::string_view name = "McToken";
    static constexpr auto fields =
        std::make_tuple(required("access_token", &McToken::access_token), required("expires_at", &McToken::expires_at));
};

// "mc-token:{uuid}" and "ms-refresh:{uuid}", the uuid inserted as it stands.
std::string mc_token_entry(std::string_view uuid);
std::string ms_refresh_entry(std::string_view uuid);

// The token stored under `entry` (the caller builds "mc-token:{uuid}"); none when there is no
// entry or its text does not read as a token. An unreadable value is left for the next write to
// replace. Whether the token is still good is the caller's decision.
Result<std::optional<McToken>> read_cached_mc_token(CredentialStore* store, std::string_view entry);

// Stores the tokens of a completed sign-in: the refresh token first, and only when Microsoft sent
// one (an empty one keeps the older entry), then the Minecraft token.
Result<void> store_account_tokens(CredentialStore* store, std::string_view uuid, std::string_view ms_refresh_token,
                                  const McToken& token);

// Forgets both secrets of the account, the refresh token first. An entry that is not there is
// forgotten already; a failure of the second leaves the first deleted.
Result<void> delete_account_tokens(CredentialStore* store, std::string_view uuid);

}  // namespace vorn
