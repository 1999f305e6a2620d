#include "commands/mod_commands.h"

#include "app/app_state.h"
#include "mods/mod_import.h"
#include "mods/mod_index.h"

namespace vorn {

void register_mod_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;
    using State = std::shared_ptr<AppState>;

    dispatcher.add_task("mods_installed", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        co_return answer(list_installed_mods(*st, *profile_id));
    });
    dispatcher.add_task("mod_import", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        auto path = args.text("path");
        if (!path) co_return reject(path.error());
        co_return answer(mod_import(*st, *profile_id, *path));
    });
}

}  // namespace vorn
