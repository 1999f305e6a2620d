// Links filled into news items that came without one, and the cache file of each mode.

#include <gtest/gtest.h>

#include "content/news.h"

namespace vorn {
namespace {

// Only the slug and the link matter to these tests. Both are optional because a missing value and
// an empty one are treated differently.
NewsItem item(std::optional<std::string> slug, std::optional<std::string> url) {
    NewsItem out;
    out.id = "n1";
    out.title = "t";
    out.slug = std::move(slug);
    out.url = std::move(url);
    return out;
}

// A link that is present stays, even an empty one. A missing one is built from the base without
// its trailing slashes, then "/news", then "#" and the slug if there is one.
TEST(NewsLinks, FilledOnlyWhereTheServiceSentNone) {
    struct Case {
        const char* label;
        std::string web_base;
        std::optional<std::string> slug;
        std::optional<std::string> url;
        std::string expected;
    };
    const Case cases[] = {
        {"with a slug", "https://web.example", "spring", std::nullopt, "https://web.example/news#spring"},
        {"without a slug", "https://web.example", std::nullopt, std::nullopt, "https://web.example/news"},
        {"every trailing slash of the base goes", "https://web.example///", "spring", std::nullopt,
         "https://web.example/news#spring"},
        {"an empty slug still adds the mark", "https://web.example/", "", std::nullopt, "https://web.example/news#"},
        {"a link of its own stays", "https://web.example", "spring", "https://elsewhere/x", "https://elsewhere/x"},
        {"an empty link stays empty", "https://web.example", "spring", "", ""},
    };
    for (const auto& c : cases) {
        // The links are filled in place, so the item is read back from this same list.
        std::vector<NewsItem> items{item(c.slug, c.url)};
        fill_news_links(items, c.web_base);
        EXPECT_EQ(items[0].url, c.expected) << c.label;
    }
}

// Separate names keep mock news and real news from overwriting each other in one cache folder.
TEST(NewsLinks, OneCacheFilePerMode) {
    EXPECT_EQ(news_cache_file("/d/cache", false), std::filesystem::path("/d/cache/news.json"));
    EXPECT_EQ(news_cache_file("/d/cache", true), std::filesystem::path("/d/cache/news-mock.json"));
}

}  // namespace
}  // namespace vorn
