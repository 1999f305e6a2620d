/*
 * Checks which typed texts invite_server_address accepts as a server address. One table drives it:
 * each row gives a text and either the address expected back or nullopt for a refusal. Accepted
 * text comes back as typed, apart from white space trimmed at its ends.
 */
#include <gtest/gtest.h>

#include "launch/server_address.h"

namespace vorn {
namespace {

TEST(InviteServerAddress, AFriendsTextIsAServerUnlessItCouldBeReadAsMore) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> address;
    };
    // 249 letters and the six characters of ".net:1" make 255. Adding "0" only turns the port into
    // 10, so the 256 row is refused for its length alone.
    const std::string longest = std::string(249, 'a') + ".net:1";  // 255 characters
    std::string longest_beyond_ascii;
    // Each of these letters takes two bytes in UTF-8, 510 in all, so accepting the text shows that
    // the limit counts characters and not bytes.
    for (int i = 0; i < 255; ++i) longest_beyond_ascii += "\u00fc";
    // The NUL row passes its length, 16, because a string built from a bare literal would end at
    // the NUL and lose the part being tested.
    const std::vector<Case> cases = {
        {"a host name", "mc.example.net", "mc.example.net"},
        {"with a port", "mc.example.net:25565", "mc.example.net:25565"},
        {"white space around is trimmed", " \t mc.example.net\u3000", "mc.example.net"},
        {"an IPv4 address", "127.0.0.1:25565", "127.0.0.1:25565"},
        {"a bare IPv6 address", "2001:db8::1", "2001:db8::1"},
        {"an IPv6 address in brackets with a port", "[::1]:25565", "[::1]:25565"},
        {"an international host name", "mc.b\u00fccher.example", "mc.b\u00fccher.example"},
        {"an international host name with a port", "mc.b\u00fccher.example:25565", "mc.b\u00fccher.example:25565"},
        {"a single label with an underscore", "my_server", "my_server"},
        {"a dash inside", "mc-1.example.net", "mc-1.example.net"},
        {"255 characters", longest, longest},
        {"255 characters of two bytes each", longest_beyond_ascii, longest_beyond_ascii},
        {"256 characters", longest + "0", std::nullopt},
        {"256 characters of two bytes each", longest_beyond_ascii + "\u00fc", std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", "   ", std::nullopt},
        {"a leading dash", "-demo", std::nullopt},
        {"an option", "--demo", std::nullopt},
        {"a dash after white space", "  --demo", std::nullopt},
        {"white space inside", "mc.example.net --demo", std::nullopt},
        {"a wide space inside", "mc.example.net\u3000--demo", std::nullopt},
        {"a line break inside", "mc.example.net\nother.net", std::nullopt},
        {"a NUL inside", std::string("mc.example.net\0x", 16), std::nullopt},
        {"an escape character", "mc.example.net\x1b[2J", std::nullopt},
        {"DEL", "mc.example.net\x7f", std::nullopt},
        {"a C1 control", "mc.example.net\u009b", std::nullopt},
        {"bytes that are not UTF-8", "mc.\xff.net", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(invite_server_address(c.text), c.address) << c.label;
}

}  // namespace
}  // namespace vorn
