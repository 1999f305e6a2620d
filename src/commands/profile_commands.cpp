/*
 * Registers the profile commands as thin wrappers: each reads its arguments, calls one function on
 * the shared AppState and passes the result through answer. They are registered as tasks although
 * none awaits anything, so a body runs from its first argument to its reply without suspending.
 */
#include "commands/profile_commands.h"

#include "app/app_state.h"
#include "profiles/profile_changes.h"

namespace vorn {

void register_profile_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;
    using State = std::shared_ptr<AppState>;

    dispatcher.add_task("profiles_list", [](State st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(list_profile_views(*st));
    });
    dispatcher.add_task("profile_create", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto input = args.record<ProfileInput>("input");
        if (!input) co_return reject(input.error());
        // The input is only known to be readable at this point; an error from create_profile
        // itself reaches the page through answer.
        co_return answer(create_profile(*st, *input));
    });
    dispatcher.add_task("profile_update", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto id = args.text("id");
        if (!id) co_return reject(id.error());
        // The id is read before the input, so a call with both unreadable reports the id. Create
        // and update take the same ProfileInput record.
        auto input = args.record<ProfileInput>("input");
        if (!input) co_return reject(input.error());
        co_return answer(update_profile(*st, *id, *input));
    });
    dispatcher.add_task("profile_duplicate", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto id = args.text("id");
        if (!id) co_return reject(id.error());
        co_return answer(duplicate_profile(*st, *id));
    });
    dispatcher.add_task("profile_delete", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto id = args.text("id");
        if (!id) co_return reject(id.error());
        // Whether the files go too is a required argument, so a call that leaves it out is
        // rejected and deletes nothing.
        auto delete_files = args.boolean("delete_files");
        if (!delete_files) co_return reject(delete_files.error());
        co_return answer(delete_profile(*st, *id, *delete_files));
    });
    dispatcher.add_task("profile_select", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto id = args.text("id");
        if (!id) co_return reject(id.error());
        // The result of the selection goes straight to answer, so a failure to select is reported
        // and not dropped.
        co_return answer(select_profile(*st, *id));
    });
    dispatcher.add_task("profile_open_folder", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto id = args.text("id");
        if (!id) co_return reject(id.error());
        co_return answer(open_profile_folder(*st, *id));
    });
}

}  // namespace vorn
