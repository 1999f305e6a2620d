/*
 * Hands out a Minecraft token for a stored account, trying the cheapest source first. A cached
 * token with enough life left is returned at once; otherwise the stored refresh token is exchanged
 * and the result goes through the Xbox and Minecraft chain, which writes a new token to the
 * credential store. A missing or refused refresh token ends in reauth_required.
 */
#include "microsoft/fresh_token.h"

#include "api/keychain.h"
#include "app/app_state.h"
#include "fsutil/time.h"
#include "microsoft/minecraft_sign_in.h"
#include "microsoft/oauth/ms_token_endpoint.h"
#include "microsoft/token_cache.h"

namespace vorn {

namespace {

// The account cannot be renewed without the browser: mark it so the page asks for a sign-in.
AppError mark_for_sign_in(AppState& st, const McAccount& account) {
    // A failed update replaces the reauth_required error, so the caller then sees the storage
    // failure instead.
    auto marked = st.accounts->update_accounts(account.uuid);
    if (!marked) return std::move(marked.error());
    return AppError::reauth_required(account.name);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> fresh_minecraft_token(AppState& st, std::string uuid) {
    if (st.api->mock_mode) co_return "mock-mc-token-" + uuid;

    auto account = st.accounts->find_account(uuid, false);
    if (!account) co_return fail(AppError::no_minecraft_account());

    const auto token_entry = mc_token_entry(uuid);
    auto cached = read_cached_mc_token(st.api->credentials, token_entry);
    if (!cached) co_return fail(std::move(cached.error()));
    if (*cached) st.api->known_secrets.add((*cached)->access_token);
    // The comparison is strict: at time 1000 with the 600 second margin, a token expiring at 1600
    // is renewed and one expiring at 1601 is returned.
    if (*cached && (*cached)->expires_at > unix_now() + kMcTokenFreshnessMargin) co_return (*cached)->access_token;

    if (!st.env.ms_client_id) {
        co_return fail(AppError::not_configured("Microsoft sign-in is not configured in this build."));
    }
    auto refresh_token = keychain_get(st.api->credentials, ms_refresh_entry(uuid));
    if (!refresh_token) co_return fail(std::move(refresh_token.error()));
    if (!*refresh_token) co_return fail(mark_for_sign_in(st, *account));
    st.api->known_secrets.add(**refresh_token);

    auto tokens = co_await exchange_oauth_token(*st.api->http, st.api->hosts,
                                                refresh_token_form(*st.env.ms_client_id, **refresh_token));
    if (!tokens) {
        // Other failures, such as a network error, leave the account untouched, because its
        // refresh token may still be good.
        if (tokens.error().kind != ErrorKind::ReauthRequired) co_return fail(std::move(tokens.error()));
        co_return fail(mark_for_sign_in(st, *account));
    }
    auto signed_in = co_await xbox_minecraft_sign_in(st, std::move(*tokens));
    if (!signed_in) co_return fail(std::move(signed_in.error()));
    // A refresh token of another Microsoft account signs in whatever Minecraft account that owns;
    // what the chain stored for it stays, but its token is not this account's.
    if (signed_in->uuid != uuid) {
        co_return fail(AppError::microsoft("Signed in to a different Minecraft account than expected"));
    }

    // The chain answers with the account only, so the new token is read back from the entry it was
    // stored under.
    auto renewed = read_cached_mc_token(st.api->credentials, token_entry);
    if (!renewed) co_return fail(std::move(renewed.error()));
    if (!*renewed) co_return fail(AppError::internal("token vanished from the keychain"));
    co_return (*renewed)->access_token;
}

}  // namespace vorn
