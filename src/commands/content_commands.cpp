/*
 * Registers three argument-free tasks that await a content request on the shared API client and
 * pass its result through answer.
 */
#include "commands/content_commands.h"

#include "app/app_state.h"
#include "content/news.h"
#include "content/service_status.h"

namespace vorn {

void register_content_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;

    // News also needs the cache folder and the web base; the shared pointer in the coroutine frame
    // keeps both alive during the await.
    dispatcher.add_task("news_get", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await news_get(*st->api, st->paths.cache_dir, st->env.web_base));
    });

    dispatcher.add_task("ads_config", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await ads_config(*st->api));
    });

    dispatcher.add_task("api_health", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await api_health(*st->api));
    });
}

}  // namespace vorn
