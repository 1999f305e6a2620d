#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/embedded_assets.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The page folder the table was built from.
const fs::path kPageDist = VORN_UI_DIST;

std::string read_dist_file(std::string_view asset_path) {
    std::ifstream in(kPageDist / fs::path(asset_path.substr(1)), std::ios::binary);
    EXPECT_TRUE(in) << asset_path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::string> header(const ServedAsset& served, std::string_view name) {
    for (const auto& [key, value] : served.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The nonce a policy allows for one directive, e.g. "style-src".
std::string policy_nonce(std::string_view policy, std::string_view directive) {
    auto at = policy.find(std::string(directive) + " ");
    if (at == std::string_view::npos) return {};
    auto end = policy.find(';', at);
    auto sources = policy.substr(at, end - at);
    constexpr std::string_view kNonceSource = "'nonce-";
    auto nonce_at = sources.find(kNonceSource);
    if (nonce_at == std::string_view::npos) return {};
    nonce_at += kNonceSource.size();
    return std::string(sources.substr(nonce_at, sources.find('\'', nonce_at) - nonce_at));
}

TEST(EmbeddedAssets, TableHoldsEveryPageFileWithItsOriginalBytes) {
    std::size_t dist_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kPageDist)) dist_files += entry.is_regular_file();
    EXPECT_EQ(embedded_asset_count(), dist_files);

    const auto assets = embedded_assets();
    EXPECT_TRUE(std::ranges::is_sorted(assets, std::ranges::less_equal{}, &EmbeddedAsset::path) &&
                std::ranges::adjacent_find(assets, {}, &EmbeddedAsset::path) == assets.end())
        << "lookup relies on strictly ascending paths";
    for (const auto& asset : assets) {
        EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
        auto bytes = embedded_asset_bytes(asset);
        ASSERT_TRUE(bytes) << asset.path;
        EXPECT_EQ(bytes->size(), asset.original_size) << asset.path;
        EXPECT_TRUE(*bytes == read_dist_file(asset.path)) << asset.path;
    }
}

TEST(EmbeddedAssets, FaviconAndFontsAreEmbedded) {
    EXPECT_NE(find_embedded_asset("/favicon.png"), nullptr);
    EXPECT_TRUE(std::ranges::any_of(embedded_assets(), [](const auto& a) { return a.mime == "font/woff2"; }));
}

TEST(EmbeddedAssets, MimeTypeFollowsTheExtension) {
    const std::pair<std::string_view, std::string_view> by_extension[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".ico", "image/x-icon"},
    };
    for (const auto& asset : embedded_assets()) {
        const auto extension = fs::path(asset.path).extension().string();
        for (const auto& [known, mime] : by_extension) {
            if (extension == known) {
                EXPECT_EQ(asset.mime, mime) << asset.path;
            }
        }
    }
    const auto* index = find_embedded_asset("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->mime.starts_with("text/html")) << index->mime;
}

TEST(EmbeddedAssets, LookupIgnoresQueryAndFragment) {
    struct Case {
        const char* label;
        std::string_view request;
        std::optional<std::string_view> found;
    };
    const Case cases[] = {
        {"root is the entry page", "/", "/index.html"},
        {"entry page by name", "/index.html", "/index.html"},
        {"query", "/index.html?lang=de", "/index.html"},
        {"fragment", "/favicon.png#x", "/favicon.png"},
        {"query then fragment", "/favicon.png?v=2#x", "/favicon.png"},
        {"root with query", "/?from=tray", "/index.html"},
        {"unknown file", "/missing.js", std::nullopt},
        {"relative path", "index.html", std::nullopt},
        {"folder", "/assets/", std::nullopt},
        {"prefix of a file", "/favicon", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* asset = find_embedded_asset(c.request);
        if (c.found) {
            ASSERT_NE(asset, nullptr) << c.label;
            EXPECT_EQ(asset->path, *c.found) << c.label;
        } else {
            EXPECT_EQ(asset, nullptr) << c.label;
        }
    }
}

TEST(ServeEmbeddedAsset, HtmlCarriesTheNonceOfItsOwnPolicy) {
    const auto served = serve_embedded_asset("/index.html");
    ASSERT_EQ(served.status, 200);
    EXPECT_TRUE(served.mime.starts_with("text/html"));
    EXPECT_EQ(served.body.find(kStyleNoncePlaceholder), std::string::npos);

    const auto policy = header(served, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    const auto nonce = policy_nonce(*policy, "style-src");
    ASSERT_FALSE(nonce.empty()) << *policy;
    EXPECT_EQ(policy_nonce(*policy, "script-src"), nonce);
    EXPECT_EQ(*policy, build_content_security_policy(nonce));
    EXPECT_NE(served.body.find(fmt::format("<style nonce=\"{}\">", nonce)), std::string::npos) << served.body;

    EXPECT_EQ(header(served, "Cache-Control"), "no-cache");
    EXPECT_EQ(header(served, "X-Content-Type-Options"), "nosniff");
}

TEST(ServeEmbeddedAsset, EveryHtmlResponseHasAFreshNonce) {
    const auto first = serve_embedded_asset("/index.html");
    const auto second = serve_embedded_asset("/");
    const auto first_nonce = policy_nonce(header(first, "Content-Security-Policy").value_or(""), "style-src");
    const auto second_nonce = policy_nonce(header(second, "Content-Security-Policy").value_or(""), "style-src");
    ASSERT_FALSE(first_nonce.empty());
    EXPECT_NE(first_nonce, second_nonce);
    EXPECT_EQ(first.body.find(second_nonce), std::string::npos);
}

TEST(ServeEmbeddedAsset, RootServesTheEntryPageWithOnlyTheNonceFilledIn) {
    const auto served = serve_embedded_asset("/");
    ASSERT_EQ(served.status, 200);
    auto body = served.body;
    const auto nonce = policy_nonce(header(served, "Content-Security-Policy").value_or(""), "style-src");
    ASSERT_FALSE(nonce.empty());
    for (auto at = body.find(nonce); at != std::string::npos; at = body.find(nonce, at)) {
        body.replace(at, nonce.size(), kStyleNoncePlaceholder);
    }
    EXPECT_EQ(body, read_dist_file("/index.html"));
}

TEST(ServeEmbeddedAsset, OtherFilesGetNoPolicyAndUnknownPathsAreNotFound) {
    const auto icon = serve_embedded_asset("/favicon.png");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.mime, "image/png");
    EXPECT_EQ(icon.body, read_dist_file("/favicon.png"));
    EXPECT_FALSE(header(icon, "Content-Security-Policy"));
    EXPECT_EQ(header(icon, "X-Content-Type-Options"), "nosniff");

    const auto missing = serve_embedded_asset("/assets/missing-00000000.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(header(missing, "Content-Security-Policy"));
    EXPECT_EQ(header(missing, "X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace vorn
