/*
 * Checks same_page_origin over pairs of page and URL. Two addresses match when scheme, host and
 * port agree, whatever the path, query or fragment, and the letter case of scheme and host does
 * not count. Hosts compare as written, so the loopback number and localhost differ, while a port
 * left out is the scheme's default.
 */
#include <gtest/gtest.h>

#include "platform/linux/page_scheme.h"

namespace vorn {
namespace {

TEST(PageScheme, SameOriginIsSchemeHostAndPort) {
    struct Case {
        const char* page;
        const char* url;
        bool same;
    };
    const Case cases[] = {
        {"vorn://app/index.html", "vorn://app/index.html", true},
        {"vorn://app/index.html", "vorn://app/assets/x.js?v=1#top", true},
        {"vorn://app/index.html", "VORN://APP/other.html", true},
        {"vorn://app/index.html", "vorn://other/index.html", false},
        {"vorn://app/index.html", "https://app/index.html", false},
        {"vorn://app/index.html", "https://vornclient.com/", false},
        {"vorn://app/index.html", "about:blank", false},
        {"vorn://app/index.html", "data:text/html,hi", false},
        {"vorn://app/index.html", "not a url", false},
        {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/src/main.ts", true},
        {"http://127.0.0.1:1420/", "http://127.0.0.1:1421/", false},
        {"http://127.0.0.1:1420/", "http://localhost:1420/", false},
        {"http://example.com/", "http://example.com:80/x", true},
        {"http://example.com/", "https://example.com/", false},
    };
    for (const auto& c : cases) {
        // Puts both addresses into a failure, which would otherwise show only two bools.
        SCOPED_TRACE(std::string(c.page) + " vs " + c.url);
        EXPECT_EQ(same_page_origin(c.page, c.url), c.same);
    }
}

}  // namespace
}  // namespace vorn
