/*
 * Runs the sign-in chain as four dependent requests, each feeding its answer to the next: user
 * token, XSTS token, Minecraft login, profile. The first failure ends the chain with that step's
 * error. Only after the profile has arrived are the tokens stored, and then the account.
 */
#include "microsoft/minecraft_sign_in.h"

#include "app/app_state.h"
#include "fsutil/time.h"
#include "microsoft/token_cache.h"
#include "microsoft/xbox/minecraft_login.h"
#include "microsoft/xbox/minecraft_profile.h"

namespace vorn {

boost::asio::awaitable<Result<McAccount>> xbox_minecraft_sign_in(AppState& st, MsTokens tokens,
                                                                 std::chrono::milliseconds timeout) {
    HttpClient& http = *st.api->http;
    const ServiceHosts& hosts = st.api->hosts;

    // Must come before the next line, which moves the access token out of `tokens`; the refresh
    // token stays usable there until it is stored.
    st.api->known_secrets.add(tokens.access_token);
    auto user = co_await xbox_user_token(http, hosts, std::move(tokens.access_token), timeout);
    if (!user) co_return fail(std::move(user.error()));
    auto xsts = co_await xsts_token(http, hosts, std::move(user->token), timeout);
    if (!xsts) co_return fail(std::move(xsts.error()));
    // The identity token takes the user hash that XSTS answered, not the one of the first step.
    auto login = co_await minecraft_login(http, hosts, std::move(*xsts), timeout);
    if (!login) co_return fail(std::move(login.error()));
    auto profile = co_await fetch_minecraft_profile(http, hosts, login->access_token, timeout);
    if (!profile) co_return fail(std::move(profile.error()));

    st.api->known_secrets.add(tokens.refresh_token);
    st.api->known_secrets.add(login->access_token);
    // The profile id keys the stored tokens, so storing has to wait for the last request. The
    // lifetime becomes an absolute expiry: 86400 seconds received at time 1000 is kept as 87400.
    auto stored = store_account_tokens(st.api->credentials, profile->id, tokens.refresh_token,
                                       McToken{login->access_token, unix_now() + login->lifetime});
    if (!stored) co_return fail(std::move(stored.error()));

    McAccount account{
        .uuid = profile->id,
        .name = profile->name,
        .skin_url = profile->skin_url,
        .added_at = unix_now(),
        .needs_reauth = false,
        .mock = false,
    };
    if (!st.accounts) co_return fail(AppError::internal("accounts store missing"));
    // Saved after the tokens, so an account added here already has its credentials.
    auto saved = st.accounts->upsert_account(account);
    if (!saved) co_return fail(std::move(saved.error()));
    co_return account;
}

}  // namespace vorn
