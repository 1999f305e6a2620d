/*
 * Registers the commands that install a build and report on release channels. An install starts
 * from the stored profile, which supplies the channel and Minecraft version, and its result is
 * copied into small answer records made for the page. Cancelling goes through a flag in AppState,
 * so it can be asked for while the install task is suspended.
 */
#include "commands/install_commands.h"

#include "app/app_state.h"
#include "fsutil/paths.h"
#include "installer/channel_status.h"
#include "installer/install_pipeline.h"
#include "profiles/profile_store.h"

namespace vorn {

namespace {

// What Verify files moved out of the build's folders, and where to.
struct SetAsideAnswer {
    std::uint64_t count = 0;
    std::string folder;
};

// What the page learns of an installed build.
struct InstallAnswer {
    std::string channel;
    std::string version;
    std::string minecraft_version;
    std::optional<SetAsideAnswer> set_aside;
};

}  // namespace

// The specialization stands outside the unnamed namespace because it must be declared in the
// namespace of JsonRecord, and before the first use that would instantiate it, which is the answer
// call in game_install.
template <>
struct JsonRecord<SetAsideAnswer> {
    static constexpr std::string_view name = "SetAsideAnswer";
    static constexpr auto fields =
        std::make_tuple(required("count", &SetAsideAnswer::count), required("folder", &SetAsideAnswer::folder));
};

// The names listed here are the keys the page sees, so renaming one changes the reply even if the
// member keeps its name.
template <>
struct JsonRecord<InstallAnswer> {
    static constexpr std::string_view name = "InstallAnswer";
    static constexpr auto fields =
        std::make_tuple(required("channel", &InstallAnswer::channel), required("version", &InstallAnswer::version),
                        required("minecraft_version", &InstallAnswer::minecraft_version),
                        optional("set_aside", &InstallAnswer::set_aside));
};

void register_install_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;
    using State = std::shared_ptr<AppState>;

    dispatcher.add_task("game_install", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto profile_id = args.text("profile_id");
        if (!profile_id) co_return reject(profile_id.error());
        auto verify = args.boolean("verify");
        if (!verify) co_return reject(verify.error());
        // The profile is loaded before profile_id is moved from below; the reverse order would
        // look up a moved-from text.
        auto profile = load_profile(st->profiles, *profile_id);
        if (!profile) co_return reject(profile.error());
        // The pipeline gets a pointer to this local. It lives in the coroutine frame, so it stays
        // valid across the await, and it is still empty afterwards unless something was set aside.
        std::optional<SetAsideEntries> set_aside;
        auto pending = install_for_profile(*st, std::move(*profile_id), std::move(profile->channel),
                                           std::move(profile->minecraft_version), *verify, InstallPurpose::Install,
                                           &set_aside);
        auto installed = co_await std::move(pending);
        if (!installed) co_return reject(installed.error());
        InstallAnswer reply{.channel = installed->channel,
                            .version = installed->version,
                            .minecraft_version = installed->minecraft_version,
                            .set_aside = std::nullopt};
        if (set_aside) reply.set_aside = SetAsideAnswer{set_aside->count, path_display_text(set_aside->folder)};
        co_return answer(reply);
    });
    dispatcher.add_immediate("game_cancel_install", [](AppState& st, const CommandArgs&) -> CommandResult {
        // Only raises the flag and replies at once. It carries no profile id, so the request is
        // not tied to a particular install, and the null reply does not mean that an install has
        // stopped.
        st.install_cancel_requested.store(true);
        return OrderedJson(nullptr);
    });
    dispatcher.add_task("channel_info", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto channel = args.text("channel");
        if (!channel) co_return reject(channel.error());
        auto pinned = args.optional_text("minecraft_version");
        if (!pinned) co_return reject(pinned.error());
        // The channel is checked before it is moved into channel_status, so a refused name ends
        // the call here.
        if (auto checked = check_release_channel(*channel); !checked) co_return reject(checked.error());
        std::optional<std::string> minecraft_version = *pinned;
        // An empty text counts as no pinned version: "" and an absent argument both reach
        // channel_status as an empty optional, while "1.21" is passed on unchanged.
        if (minecraft_version && minecraft_version->empty()) minecraft_version.reset();
        auto pending = channel_status(*st, std::move(*channel), std::move(minecraft_version));
        co_return answer(co_await std::move(pending));
    });
    dispatcher.add_task("game_versions", [](State st, CommandArgs args) -> awaitable<CommandResult> {
        auto channel = args.text("channel");
        if (!channel) co_return reject(channel.error());
        auto pending = game_versions(*st, std::move(*channel));
        co_return answer(co_await std::move(pending));
    });
}

}  // namespace vorn
