/*
 * Connects the page's account commands to the functions that carry them out. A handler with
 * arguments reads them by name, and the first one that does not read ends the command with
 * reject() before any account function is called. Otherwise the handler awaits one such function
 * and turns its result into the reply with answer(). The handlers are coroutines that take the
 * state pointer and the arguments by value, so both stay alive in the coroutine while it is
 * suspended.
 */
#include "commands/account_commands.h"

#include "account/consents.h"
#include "account/data_rights.h"
#include "account/legal_documents.h"
#include "account/sync_blobs.h"
#include "account/user_profile.h"
#include "app/app_state.h"

namespace vorn {

namespace {

using boost::asio::awaitable;
using State = std::shared_ptr<AppState>;

awaitable<CommandResult> update_me(State st, CommandArgs args) {
    auto name = args.text("display_name");
    if (!name) co_return reject(name.error());
    co_return answer(co_await me_update(*st, std::move(*name)));
}

awaitable<CommandResult> upload_avatar(State st, CommandArgs args) {
    auto data = args.text("data_base64");
    if (!data) co_return reject(data.error());
    co_return answer(co_await avatar_upload(*st, std::move(*data)));
}

awaitable<CommandResult> set_consents(State st, CommandArgs args) {
    // Reads the whole update as one record, so a part that does not read rejects the command and
    // no consent is changed.
    auto update = args.record<ConsentsUpdate>("update");
    if (!update) co_return reject(update.error());
    co_return answer(co_await consents_set(*st, std::move(*update)));
}

awaitable<CommandResult> get_legal(State st, CommandArgs args) {
    auto kind = args.text("kind");
    if (!kind) co_return reject(kind.error());
    co_return answer(co_await legal_get(*st, std::move(*kind)));
}

awaitable<CommandResult> delete_account(State st, CommandArgs args) {
    auto password = args.text("password");
    if (!password) co_return reject(password.error());
    auto code = args.optional_text("two_factor_code");
    // This tests whether the argument could be read, not whether a code was given; an absent code
    // is for account_delete to judge.
    if (!code) co_return reject(code.error());
    co_return answer(co_await account_delete(*st, std::move(*password), std::move(*code)));
}

awaitable<CommandResult> get_sync(State st, CommandArgs args) {
    auto key = args.text("key");
    if (!key) co_return reject(key.error());
    co_return answer(co_await sync_get(*st, std::move(*key)));
}

// The arguments are checked in the order key, data, base_revision, so a call with several bad ones
// is told only of the first.
awaitable<CommandResult> put_sync(State st, CommandArgs args) {
    auto key = args.text("key");
    if (!key) co_return reject(key.error());
    auto data = args.text("data");
    if (!data) co_return reject(data.error());
    auto base = args.u64("base_revision");
    if (!base) co_return reject(base.error());
    co_return answer(co_await sync_put(*st, std::move(*key), std::move(*data), *base));
}

}  // namespace

void register_account_commands(Dispatcher& dispatcher) {
    // Lambdas used as handlers here must stay free of captures: a coroutine keeps its parameters
    // in its own frame, but captures live in the lambda object, which may be gone when the
    // coroutine resumes.
    dispatcher.add_task("me_get", [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await me_get(*st)); });
    dispatcher.add_task("me_update", update_me);
    dispatcher.add_task("avatar_upload", upload_avatar);
    dispatcher.add_task("avatar_remove",
                        [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await avatar_remove(*st)); });

    dispatcher.add_task("consents_get",
                        [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await consents_get(*st)); });
    dispatcher.add_task("consents_set", set_consents);
    dispatcher.add_task("legal_get", get_legal);

    dispatcher.add_task("data_export",
                        [](State st, CommandArgs) -> awaitable<CommandResult> { co_return answer(co_await data_export(*st)); });
    dispatcher.add_task("account_delete", delete_account);

    dispatcher.add_task("sync_get", get_sync);
    dispatcher.add_task("sync_put", put_sync);
}

}  // namespace vorn
