// The checkout's choice: exactly one of a product and a subscription.

#include <gtest/gtest.h>

#include "content/shop.h"

namespace vorn {
namespace {

// What counts is whether a value is present, not what it holds. An empty product alone therefore
// goes through, and two empty values are refused as two choices.
TEST(CheckoutBody, ExactlyOneOfProductAndSubscription) {
    struct Case {
        const char* label;
        std::optional<std::string> product_id;
        std::optional<std::string> subscription;
        std::optional<std::string> body;  // none: refused
    };
    const Case cases[] = {
        {"a product", "cos_cape_moss", std::nullopt, R"({"method":"card","product_id":"cos_cape_moss"})"},
        {"a subscription", std::nullopt, "vorn_plus", R"({"method":"card","subscription":"vorn_plus"})"},
        {"an empty product counts as given", "", std::nullopt, R"({"method":"card","product_id":""})"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"both", "cos_cape_moss", "vorn_plus", std::nullopt},
        {"both empty", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto body = checkout_body(CheckoutChoice{c.product_id, c.subscription, "card"});
        // Rows without a body expect a refusal, and both kinds, neither and both, give the same
        // message. The row ends here because a refused result has no body to compare.
        if (!c.body) {
            ASSERT_FALSE(body) << c.label;
            EXPECT_EQ(body.error(), AppError::invalid("Choose a product or a subscription")) << c.label;
            continue;
        }
        ASSERT_TRUE(body) << c.label;
        // Compared as text, so the method has to come before the chosen id.
        EXPECT_EQ(json_compact(*body).value(), *c.body) << c.label;
    }
}

}  // namespace
}  // namespace vorn
