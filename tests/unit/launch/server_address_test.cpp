#include <gtest/gtest.h>

#include "launch/server_address.h"

namespace vorn {
namespace {

TEST(ServerAddress, OnlyAHostWithAnOptionalPortIsAServer) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> address;
    };
    const std::string longest = std::string(249, 'a') + ".net:1";  // 255 characters
    const std::vector<Case> cases = {
        {"a host name", "mc.example.net", "mc.example.net"},
        {"with a port", "mc.example.net:25565", "mc.example.net:25565"},
        {"white space around is trimmed", " \t mc.example.net\u3000", "mc.example.net"},
        {"an IPv4 address", "127.0.0.1:25565", "127.0.0.1:25565"},
        {"an IPv6 address", "[2001:db8::1]", "[2001:db8::1]"},
        {"an IPv6 address with a port", "[::1]:25565", "[::1]:25565"},
        {"a single label with an underscore", "my_server", "my_server"},
        {"the lowest port", "a:1", "a:1"},
        {"the highest port", "a:65535", "a:65535"},
        {"255 characters", longest, longest},
        {"256 characters", longest + "0", std::nullopt},
        {"empty", "", std::nullopt},
        {"only white space", "   ", std::nullopt},
        {"a leading dash", "-demo", std::nullopt},
        {"an option", "--demo", std::nullopt},
        {"white space inside", "mc.example.net --demo", std::nullopt},
        {"a line break inside", "mc.example.net\nother.net", std::nullopt},
        {"a control character", std::string("mc.example.net\0x", 16), std::nullopt},
        {"shell characters", "a;touch pwned$(id)", std::nullopt},
        {"a path", "mc.example.net/x", std::nullopt},
        {"a user part", "me@mc.example.net", std::nullopt},
        {"a letter outside ASCII", "m\u00e9.example.net", std::nullopt},
        {"port zero", "a:0", std::nullopt},
        {"port too high", "a:65536", std::nullopt},
        {"a port that is no number", "a:http", std::nullopt},
        {"a signed port", "a:+80", std::nullopt},
        {"an empty port", "a:", std::nullopt},
        {"no host", ":25565", std::nullopt},
        {"two ports", "a:1:2", std::nullopt},
        {"IPv6 without brackets", "::1", std::nullopt},
        {"an unclosed bracket", "[::1", std::nullopt},
        {"a name in brackets", "[example.net]", std::nullopt},
        {"text after the brackets", "[::1]x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(server_address(c.text), c.address) << c.label << ": " << c.text;
}

}  // namespace
}  // namespace vorn
