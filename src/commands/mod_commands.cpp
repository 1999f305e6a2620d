/*
 * Registers the commands for a profile's mods and for the mod catalogue. Catalogue reads need only
 * the API client, while commands that touch a profile get the whole AppState. Install and update
 * share resolve_and_install and the same reply shape; the handlers differ only in the version and
 * the last flag they pass. Arguments are checked one by one before an operation starts, so a
 * rejected call has changed nothing.
 */
#include "commands/mod_commands.h"

#include "app/app_state.h"
#include "mods/mod_catalog_requests.h"
#include "mods/mod_import.h"
#include "mods/mod_index.h"
#include "mods/mod_removal.h"
#include "mods/mod_resolver.h"
#include "mods/mod_version_choice.h"

namespace vorn {

namespace {

// {"installed": [the records written]}
CommandResult installed_answer(const Result<std::vector<InstalledMod>>& written) {
    // A failed result has no value to write, so the error has to leave before the list is read. A
    // successful but empty list still gives an object, {"installed": []}.
    if (!written) return reject(written.error());
    OrderedJson out = OrderedJson::object();
    out["installed"] = write_json(*written);
    return out;
}

}  // namespace

void register_mod_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;
    using State = std::shared_ptr<AppState>;

    dispatcher.add_task("mods_installed", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        // Making the awaitable and awaiting it are separate statements, so temporaries from the
        // call's arguments are gone before this coroutine suspends. The other awaited commands
        // below follow the same pattern.
        auto pending = mods_installed(*st, std::move(*profile_id));
        auto listed = co_await std::move(pending);
        co_return answer(listed);
    });
    dispatcher.add_task("mod_import", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        // The path is handed on as the text the page sent; this handler does not look at the file
        // itself.
        auto path = args.text("path");
        if (!path) co_return reject(path.error());
        auto pending = mod_import(*st, std::move(*profile_id), std::move(*path));
        auto imported = co_await std::move(pending);
        co_return answer(imported);
    });

    dispatcher.add_task("mods_search", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        // The search terms come as one ModQuery record, so an unreadable query is rejected before
        // the catalogue is asked.
        auto query = args.record<ModQuery>("query");
        if (!query) co_return reject(query.error());
        auto pending = search_mod_catalog(*st->api, std::move(*query));
        auto result = co_await std::move(pending);
        co_return answer(result);
    });
    dispatcher.add_task("mod_detail", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto slug = args.text("slug");
        if (!slug) co_return reject(slug.error());
        auto pending = fetch_mod_detail(*st->api, std::move(*slug));
        auto result = co_await std::move(pending);
        co_return answer(result);
    });
    dispatcher.add_task("mod_versions", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto slug = args.text("slug");
        if (!slug) co_return reject(slug.error());
        auto pending = fetch_mod_versions(*st->api, std::move(*slug));
        auto result = co_await std::move(pending);
        co_return answer(result);
    });

    dispatcher.add_task("mod_install", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        auto slug = args.text("slug");
        if (!slug) co_return reject(slug.error());
        // Only a reading error is rejected. With no version given, an empty optional goes to
        // resolve_and_install, the same value mod_update passes.
        auto version = args.optional_text("version");
        if (!version) co_return reject(version.error());
        auto pending = resolve_and_install(*st, std::move(*profile_id), std::move(*slug), std::move(*version), false);
        auto written = co_await std::move(pending);
        co_return installed_answer(written);
    });
    dispatcher.add_task("mod_update", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        auto slug = args.text("slug");
        if (!slug) co_return reject(slug.error());
        // An update takes no version from the page: it passes an empty one and sets the last flag
        // to true, where mod_install passes false. That flag is what tells the two calls apart
        // when neither names a version.
        auto pending = resolve_and_install(*st, std::move(*profile_id), std::move(*slug), std::nullopt, true);
        auto written = co_await std::move(pending);
        co_return installed_answer(written);
    });
    dispatcher.add_task("mod_remove", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        auto id = args.text("id");
        if (!id) co_return reject(id.error());
        // Read as a required boolean, so the page has to state its choice; no default is filled in
        // here.
        auto force = args.boolean("force");
        if (!force) co_return reject(force.error());
        // The removal is a plain call with no await, so the arguments are passed without being
        // moved and the task does not suspend during it.
        co_return answer(mod_remove(*st, *profile_id, *id, *force));
    });
    dispatcher.add_task("mods_updates", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        // Checks the mods of one profile and answers with the result as it is, not wrapped under
        // "installed".
        auto pending = mods_updates(*st, std::move(*profile_id));
        auto result = co_await std::move(pending);
        co_return answer(result);
    });
}

}  // namespace vorn
