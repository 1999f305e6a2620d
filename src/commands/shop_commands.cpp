/*
 * Registers the shop tasks, which await a request on the shared API client and answer with its
 * result. Only the checkout takes arguments.
 */
#include "commands/shop_commands.h"

#include "app/app_state.h"
#include "content/shop.h"

namespace vorn {

void register_shop_commands(Dispatcher& dispatcher) {
    using boost::asio::awaitable;

    dispatcher.add_task("shop_catalog", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await shop_catalog(*st->api));
    });

    dispatcher.add_task("shop_payment_methods",
                        [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
                            co_return answer(co_await shop_payment_methods(*st->api));
                        });

    dispatcher.add_task("shop_checkout",
                        [](std::shared_ptr<AppState> st, CommandArgs args) -> awaitable<CommandResult> {
                            // Product and subscription are both optional, and this handler does
                            // not compare them: an absent one goes on as an empty optional. The
                            // payment method is required.
                            auto product_id = args.optional_text("product_id");
                            if (!product_id) co_return reject(product_id.error());
                            auto subscription = args.optional_text("subscription");
                            if (!subscription) co_return reject(subscription.error());
                            auto method = args.text("method");
                            if (!method) co_return reject(method.error());
                            // Filled by position, and the first two values have the same type, so
                            // a swap would compile unnoticed. The choice is a named local and not
                            // a braced temporary inside the co_await, as with LoginInput in the
                            // login command.
                            CheckoutChoice choice{std::move(*product_id), std::move(*subscription),
                                                  std::move(*method)};
                            co_return answer(co_await shop_checkout(*st->api, std::move(choice)));
                        });

    dispatcher.add_task("me_entitlements", [](std::shared_ptr<AppState> st, CommandArgs) -> awaitable<CommandResult> {
        co_return answer(co_await me_entitlements(*st->api));
    });
}

}  // namespace vorn
