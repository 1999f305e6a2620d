/*
 * Adds a Minecraft account through a Microsoft sign-in in the system browser or, in mock mode, by
 * taking the next unused account from the fixtures. The real path binds redirect listeners, opens
 * the authorization page, waits for the code, trades it for tokens and hands those to the Xbox and
 * Minecraft sign-in. The PKCE values made at its start tie the redirect and the token exchange to
 * the same attempt. A pending slot in the application state admits one real sign-in at a time.
 * Afterwards the new account is selected if no other is.
 */
#include "microsoft/browser_sign_in.h"

#include <algorithm>
#include <memory>
#include <string>

#include "api/mock/mock_backend.h"
#include "app/app_state.h"
#include "app/settings.h"
#include "fsutil/time.h"
#include "microsoft/minecraft_sign_in.h"
#include "microsoft/oauth/ms_token_endpoint.h"
#include "microsoft/oauth/pkce.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "runtime/cancel_signal.h"
#include "runtime/timeout.h"

namespace vorn {

namespace {

// The page only follows along: a lost event must not end the sign-in.
void report_step(AppState& st, std::string_view step) {
    if (st.shell != nullptr) st.shell->emit(kMsStatusEvent, Json(std::string(step)));
}

Result<void> open_in_browser(AppState& st, const std::string& url) {
    if (st.opener == nullptr) return fail(AppError::microsoft("could not open the browser: no system opener"));
    auto opened = st.opener->open_url(url);
    if (!opened) {
        const AppError& e = opened.error();
        // The opener's own detail is preferred, so the message does not wrap a second complete
        // error message; that one serves only when the detail is empty.
        return fail(AppError::microsoft("could not open the browser: " +
                                        (e.detail.empty() ? app_error_message(e) : e.detail)));
    }
    return {};
}

// From the PKCE values to the stored account; the caller owns the pending slot around it.
boost::asio::awaitable<Result<McAccount>> sign_in_with_browser(AppState& st, std::string client_id,
                                                               RedirectTarget target, CancelSignal& cancel,
                                                               std::chrono::steady_clock::duration wait_limit) {
    const PkceValues pkce = make_pkce_values();

    // Bound before the browser opens, so that even an immediate redirect finds a listener. A port
    // that cannot be bound ends the sign-in before the user sees a page.
    auto listeners = bind_redirect_listeners(st.executor, target.port);
    if (!listeners) co_return fail(listeners.error());

    // Built from the port the listeners report, not from the requested one.
    const std::string redirect_uri = redirect_uri_text(listeners->port, target.path);
    const std::string url =
        authorization_request_url(st.api->hosts.microsoft_login, client_id, redirect_uri, pkce.challenge, pkce.state);
    if (auto opened = open_in_browser(st, url); !opened) {
        // No redirect will come without a browser, so the port is given up at once and a retry can
        // bind it.
        listeners->close();
        co_return fail(opened.error());
    }
    report_step(st, "browser");

    auto code = co_await await_sign_in_redirect(*listeners, target.path, pkce.state, cancel, wait_limit);
    if (!code) co_return fail(code.error());

    report_step(st, "exchanging");
    // The token endpoint compares these with the authorization request: `redirect_uri` must be the
    // same text, and the verifier must match the challenge sent in the URL.
    auto form = authorization_code_form(client_id, *code, redirect_uri, pkce.verifier);
    auto tokens = co_await exchange_oauth_token(*st.api->http, st.api->hosts, std::move(form));
    if (!tokens) co_return fail(tokens.error());

    report_step(st, "xbox");
    co_return co_await xbox_minecraft_sign_in(st, std::move(*tokens));
}

}  // namespace

boost::asio::awaitable<Result<McAccount>> microsoft_browser_sign_in(AppState& st, RedirectTarget target,
                                                                    std::chrono::steady_clock::duration wait_limit) {
    // Checked before the slot is taken, so this return has nothing to release.
    if (!st.env.ms_client_id) co_return fail(AppError::not_configured(std::string(kMsNotConfigured)));

    // The redirect port is fixed and the page keeps one cancel: a second sign-in can only fail, and
    // must do so without touching the first.
    auto cancel = std::make_shared<CancelSignal>();
    if (!st.pending_sign_in.take(cancel)) co_return fail(AppError::conflict(std::string(kSignInRunning)));
    auto account = co_await sign_in_with_browser(st, *st.env.ms_client_id, std::move(target), *cancel, wait_limit);
    // Errors come back as values, so this is reached after a failed sign-in too. A slot left taken
    // would make later attempts fail as already running.
    st.pending_sign_in.clear(cancel);

    if (account) report_step(st, "done");
    co_return account;
}

boost::asio::awaitable<Result<McAccount>> mock_browser_sign_in(AppState& st) {
    report_step(st, "browser");
    co_await sleep_for(kMockBrowserPause);
    report_step(st, "xbox");
    co_await sleep_for(kMockXboxPause);

    // Read after the pauses, so accounts stored during them count as present.
    const auto present = st.accounts->minecraft_accounts(true);
    const Json& fixtures = load_fixtures();
    // Fixtures that are not an object give end() here, so the check below treats them like a
    // missing key.
    const auto list = fixtures.is_object() ? fixtures.find("minecraft_accounts") : fixtures.end();
    if (list == fixtures.end() || !list->is_array()) co_return fail(AppError::conflict(std::string(kAllMockAccountsAdded)));
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        // An entry without a text uuid cannot name an account.
        const auto uuid = entry.find("uuid");
        if (uuid == entry.end() || !uuid->is_string()) continue;
        const auto& text = uuid->get_ref<const std::string&>();
        // The first fixture not yet stored wins: with A and B listed and A present, A is passed
        // over and B is added; the next call finds both present and ends in the conflict below.
        if (std::ranges::any_of(present, [&](const McAccount& account) { return account.uuid == text; })) continue;
        const auto name = entry.find("name");
        // A missing or non-text name becomes an empty one; unlike a bad uuid, it does not rule the
        // entry out.
        McAccount account{
            .uuid = text,
            .name = name != entry.end() && name->is_string() ? name->get<std::string>() : std::string(),
            .skin_url = std::nullopt,
            .added_at = unix_now(),
            .needs_reauth = false,
            .mock = true,
        };
        if (auto stored = st.accounts->upsert_account(account); !stored) co_return fail(stored.error());
        co_return account;
    }
    co_return fail(AppError::conflict(std::string(kAllMockAccountsAdded)));
}

Result<McAccount> select_if_none_selected(SettingsStore& settings, McAccount account) {
    // With a selection already made, the settings file is not written at all.
    if (settings.snapshot().selected_account) return account;
    // Another change may have selected an account since the look above; it is kept.
    auto saved = settings.update([&](LauncherSettings& s) {
        if (!s.selected_account) s.selected_account = account.uuid;
    });
    // The account is already in the store by now; a failed settings save is reported but does not
    // take it out again.
    if (!saved) return fail(saved.error());
    return account;
}

boost::asio::awaitable<Result<McAccount>> add_minecraft_account(AppState& st) {
    Result<McAccount> account;
    // The mode is read once and decides the whole path; the mock path takes no pending slot.
    if (st.api->mock_mode.load()) {
        account = co_await mock_browser_sign_in(st);
    } else {
        account = co_await microsoft_browser_sign_in(st, read_redirect_target(process_env()));
    }
    if (!account) co_return fail(account.error());
    co_return select_if_none_selected(*st.settings, std::move(*account));
}

}  // namespace vorn
