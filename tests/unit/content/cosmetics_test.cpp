// What an equip sends: the page's wish is the whole equipment.

#include <gtest/gtest.h>

#include "content/cosmetics.h"

namespace vorn {
namespace {

using Slots = std::map<std::string, std::string>;

// The body names every slot found in either map: with its wanted id if the wish has it, otherwise
// with null, which takes it off. From cape c1 and hat h1, a wish of only hat h2 gives cape null
// and hat h2.
TEST(EquipRequest, MergesTheServicesSlotsWithTheWish) {
    struct Case {
        const char* label;
        Slots current;
        Slots wanted;
        std::string body;
    };
    const Case cases[] = {
        {"an empty wish takes everything off", {{"cape", "c1"}, {"hat", "h1"}}, {},
         R"({"equipped":{"cape":null,"hat":null}})"},
        {"a slot left out is taken off", {{"cape", "c1"}, {"hat", "h1"}}, {{"hat", "h2"}},
         R"({"equipped":{"cape":null,"hat":"h2"}})"},
        {"a new slot on an empty equipment sends no null", {}, {{"wings", "w1"}}, R"({"equipped":{"wings":"w1"}})"},
        {"the same slots swap ids", {{"cape", "c1"}}, {{"cape", "c2"}}, R"({"equipped":{"cape":"c2"}})"},
        {"ids go out unchecked", {}, {{"cape", ""}}, R"({"equipped":{"cape":""}})"},
        {"slots in byte order whatever their source", {{"b", "1"}, {"B", "2"}}, {{"a", "3"}},
         R"({"equipped":{"B":null,"a":"3","b":null}})"},
        {"nothing anywhere", {}, {}, R"({"equipped":{}})"},
    };
    for (const auto& c : cases) {
        // The bodies are compared as text, so the order of the slots counts too: "B" comes before
        // "a" because upper-case letters have the lower byte values.
        EXPECT_EQ(json_compact(equip_body(merge_equipped(c.current, c.wanted))).value(), c.body) << c.label;
    }
}

}  // namespace
}  // namespace vorn
