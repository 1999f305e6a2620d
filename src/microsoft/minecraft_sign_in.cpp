#include "microsoft/minecraft_sign_in.h"

#include "api/keychain.h"
#include "app/app_state.h"
#include "fsutil/time.h"
#include "microsoft/xbox/minecraft_login.h"
#include "microsoft/xbox/minecraft_profile.h"

namespace vorn {

namespace {

constexpr std::string_view kMsRefreshEntryPrefix = "ms-refresh:";
constexpr std::string_view kMcTokenEntryPrefix = "mc-token:";

// The cached Minecraft token as the credential store keeps it: compact, keys in this order.
Result<std::string> mc_token_text(const std::string& access_token, std::uint64_t expires_at) {
    OrderedJson token = OrderedJson::object();
    token["access_token"] = access_token;
    token["expires_at"] = expires_at;
    return json_compact(token);
}

}  // namespace

boost::asio::awaitable<Result<McAccount>> xbox_minecraft_sign_in(AppState& st, MsTokens tokens,
                                                                 std::chrono::milliseconds timeout) {
    HttpClient& http = *st.api->http;
    const ServiceHosts& hosts = st.api->hosts;

    auto user = co_await xbox_user_token(http, hosts, std::move(tokens.access_token), timeout);
    if (!user) co_return fail(std::move(user.error()));
    auto xsts = co_await xsts_token(http, hosts, std::move(user->token), timeout);
    if (!xsts) co_return fail(std::move(xsts.error()));
    // The identity token takes the user hash that XSTS answered, not the one of the first step.
    auto login = co_await minecraft_login(http, hosts, std::move(*xsts), timeout);
    if (!login) co_return fail(std::move(login.error()));
    auto profile = co_await fetch_minecraft_profile(http, hosts, login->access_token, timeout);
    if (!profile) co_return fail(std::move(profile.error()));

    // Without a new refresh token the earlier one of this account is still the one to use.
    if (!tokens.refresh_token.empty()) {
        auto written = keychain_write(st.api->credentials, std::string(kMsRefreshEntryPrefix) + profile->id,
                                      tokens.refresh_token);
        if (!written) co_return fail(std::move(written.error()));
    }
    auto token_text = mc_token_text(login->access_token, unix_now() + login->lifetime);
    if (!token_text) co_return fail(std::move(token_text.error()));
    auto written = keychain_write(st.api->credentials, std::string(kMcTokenEntryPrefix) + profile->id, *token_text);
    if (!written) co_return fail(std::move(written.error()));

    McAccount account{
        .uuid = profile->id,
        .name = profile->name,
        .skin_url = profile->skin_url,
        .added_at = unix_now(),
        .needs_reauth = false,
        .mock = false,
    };
    if (!st.accounts) co_return fail(AppError::internal("accounts store missing"));
    auto saved = st.accounts->upsert_account(account);
    if (!saved) co_return fail(std::move(saved.error()));
    co_return account;
}

}  // namespace vorn
