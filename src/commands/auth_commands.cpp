/*
 * Connects the named account commands to the auth operations. A handler reads its arguments in
 * order, and the first that cannot be read ends the call with reject before the operation starts.
 * Otherwise the operation is awaited and answer turns its result into the reply. The coroutines
 * hold a shared pointer to AppState, so it stays alive while they are suspended; the two offline
 * commands run on a plain reference and reply with null.
 */
#include "commands/auth_commands.h"

#include "account/auth_session.h"
#include "account/registration.h"
#include "account/signed_in_sessions.h"
#include "account/two_factor.h"
#include "app/app_state.h"

namespace vorn {

namespace {

using boost::asio::awaitable;
using State = std::shared_ptr<AppState>;

// LoginInput is filled by position, and email and password are both texts, so swapping the two
// would still compile and send them in each other's place.
awaitable<CommandResult> login(State st, CommandArgs args) {
    auto email = args.text("email");
    if (!email) co_return reject(email.error());
    auto password = args.text("password");
    if (!password) co_return reject(password.error());
    // The check below is for a reading error, not for absence: without a code the inner optional
    // is empty and goes on that way. An absent restore likewise passes its check and becomes
    // false.
    auto code = args.optional_text("two_factor_code");
    if (!code) co_return reject(code.error());
    auto restore = args.optional_boolean("restore");
    if (!restore) co_return reject(restore.error());
    // Named before the co_await: g++ 12 destroys a braced temporary in its arguments twice.
    LoginInput input{std::move(*email), std::move(*password), std::move(*code), restore->value_or(false)};
    co_return answer(co_await auth_login(*st, std::move(input)));
}

awaitable<CommandResult> register_account(State st, CommandArgs args) {
    auto request = args.record<RegisterRequest>("request");
    if (!request) co_return reject(request.error());
    co_return answer(co_await auth_register(*st, std::move(*request)));
}

// The commands whose one argument is a text.
template <typename Answer>
using OneTextOperation = awaitable<Result<Answer>> (*)(AppState&, std::string);

// Builds the body for a command with a single text argument. For example, one_text<void>("token",
// auth_verify_email) reads "token" and awaits auth_verify_email with it; Answer is what the
// operation yields on success, void when it has no data.
template <typename Answer>
TaskBody one_text(std::string key, OneTextOperation<Answer> operation) {
    // The captures live in the closure and not in the coroutine frame, so the registered body has
    // to outlive the start of a call. Neither capture is read after the operation has begun.
    return [key = std::move(key), operation](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto text = args.text(key);
        if (!text) co_return reject(text.error());
        co_return answer(co_await operation(*st, std::move(*text)));
    };
}

// With both arguments unreadable, the token's error is the one reported, since it is read first.
awaitable<CommandResult> password_reset(State st, CommandArgs args) {
    auto token = args.text("token");
    if (!token) co_return reject(token.error());
    auto password = args.text("password");
    if (!password) co_return reject(password.error());
    co_return answer(co_await auth_password_reset(*st, std::move(*token), std::move(*password)));
}

// Unlike in login, the code is a required argument here.
awaitable<CommandResult> two_factor_disable(State st, CommandArgs args) {
    auto password = args.text("password");
    if (!password) co_return reject(password.error());
    auto code = args.text("code");
    if (!code) co_return reject(code.error());
    co_return answer(co_await auth_2fa_disable(*st, std::move(*password), std::move(*code)));
}

}  // namespace

void register_auth_commands(Dispatcher& dispatcher) {
    dispatcher.add_task("auth_restore",
                        [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await auth_restore(*st)); });
    dispatcher.add_task("auth_login", login);
    dispatcher.add_task("auth_logout",
                        [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await auth_logout(*st)); });
    // The operation gives no result to check, so the reply is null once it returns.
    dispatcher.add_immediate("auth_continue_offline", [](AppState& st, const CommandArgs&) -> CommandResult {
        auth_continue_offline(st);
        return OrderedJson(nullptr);
    });
    dispatcher.add_immediate("auth_forget_offline_choice", [](AppState& st, const CommandArgs&) -> CommandResult {
        auth_forget_offline_choice(st);
        return OrderedJson(nullptr);
    });

    dispatcher.add_task("auth_register", register_account);
    dispatcher.add_task("auth_verify_email", one_text<void>("token", auth_verify_email));
    dispatcher.add_task("auth_resend_verification", one_text<void>("email", auth_resend_verification));
    dispatcher.add_task("auth_password_forgot", one_text<void>("email", auth_password_forgot));
    dispatcher.add_task("auth_password_reset", password_reset);

    dispatcher.add_task("auth_2fa_enable", one_text<TwoFactorSetup>("password", auth_2fa_enable));
    dispatcher.add_task("auth_2fa_verify", one_text<TwoFactorEnabled>("code", auth_2fa_verify));
    dispatcher.add_task("auth_2fa_disable", two_factor_disable);

    dispatcher.add_task("auth_sessions",
                        [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await auth_sessions(*st)); });
    dispatcher.add_task("auth_session_revoke", one_text<void>("id", auth_session_revoke));
}

}  // namespace vorn
