#pragma once

// Records in which the service answers the cosmetics, news, ads and health requests, and the
// launcher's own news list kept in the news cache file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_types.h"
#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

struct Cosmetic {
    std::string id;
    std::string name;
    std::string kind;
    std::string slot;
    std::string rarity;
    std::optional<std::string> asset_url;
    std::optional<std::string> preview_url;
    std::optional<std::string> texture_url;
    std::optional<std::string> emissive_url;
    std::optional<std::string> model_url;
    Json render;  // the 3D preview's description, passed on unchanged; null when not given
    std::optional<std::string> color;
    std::string description;

    friend bool operator==(const Cosmetic&, const Cosmetic&) = default;
};

struct MyCosmetics {
    std::vector<std::string> owned;                // cosmetic ids, in the answer's order
    std::map<std::string, std::string> equipped;   // slot -> cosmetic id, in byte order of the slot

    friend bool operator==(const MyCosmetics&, const MyCosmetics&) = default;
};

// The ids of `owned`. Services have sent plain ids, objects with an `id`, and stray values in the
// same list; the ids are kept and anything without a text id is dropped rather than failing the
// user's whole inventory. Null reads as no ids.
ReadStatus read_owned_cosmetic_ids(const JsonReadContext& ctx, const Json& in, std::vector<std::string>& out);

// `equipped`: every value must be a text; a slot named twice keeps its later value.
ReadStatus read_equipped_slots(const JsonReadContext& ctx, const Json& in, std::map<std::string, std::string>& out);

struct NewsItem {
    std::string id;
    std::optional<std::string> slug;
    std::string title;
    std::string summary;
    std::string body_md;  // Markdown
    std::optional<std::string> image_url;
    std::optional<std::string> url;  // some answers name it link_url
    std::optional<std::string> tag;
    std::optional<std::string> published_at;

    friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

// The news list as the launcher keeps it: the page's answer and the whole news cache file.
struct NewsFeed {
    std::vector<NewsItem> items;
    bool cached = false;           // answered from the cache file rather than a fresh answer
    std::uint64_t fetched_at = 0;  // whole seconds since 1970 when the service sent the list

    friend bool operator==(const NewsFeed&, const NewsFeed&) = default;
};

struct AdSlot {
    std::string id;
    bool enabled = true;  // a slot the service lists is on unless it says otherwise
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const AdSlot&, const AdSlot&) = default;
};

// One of the maker's own ads, shown without an ad network.
struct HouseAd {
    std::string id;
    std::string image_url;
    std::string link_url;
    std::string alt;

    friend bool operator==(const HouseAd&, const HouseAd&) = default;
};

struct AdsConfig {
    bool enabled = false;
    std::vector<AdSlot> slots;
    std::optional<std::string> frame_url;
    std::optional<std::string> network;
    std::optional<std::string> network_id;
    bool personalised_requires_consent = false;
    std::optional<std::string> why_url;
    std::vector<HouseAd> house_ads;

    friend bool operator==(const AdsConfig&, const AdsConfig&) = default;
};

struct Health {
    std::string status;
    std::optional<std::string> database;
    std::optional<std::string> redis;
    std::optional<std::string> version;

    friend bool operator==(const Health&, const Health&) = default;
};

template <>
struct JsonRecord<Cosmetic> {
    static constexpr std::string_view name = "Cosmetic";
    static constexpr bool array_form = true;
    using C = Cosmetic;
    static constexpr auto fields = std::make_tuple(
        required("id", &C::id), required("name", &C::name), required("kind", &C::kind),
        null_defaulted("slot", &C::slot), null_defaulted("rarity", &C::rarity), optional("asset_url", &C::asset_url),
        optional("preview_url", &C::preview_url), optional("texture_url", &C::texture_url),
        optional("emissive_url", &C::emissive_url), optional("model_url", &C::model_url),
        defaulted("render", &C::render), optional("color", &C::color), null_defaulted("description", &C::description));
};

template <>
struct JsonRecord<MyCosmetics> {
    static constexpr std::string_view name = "MyCosmetics";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        required("owned", &MyCosmetics::owned).with_reader(&read_owned_cosmetic_ids),
        null_defaulted("equipped", &MyCosmetics::equipped).with_reader(&read_equipped_slots));
};

template <>
struct JsonRecord<NewsItem> {
    static constexpr std::string_view name = "NewsItem";
    static constexpr bool array_form = true;
    using N = NewsItem;
    static constexpr auto fields = std::make_tuple(
        required("id", &N::id), optional("slug", &N::slug), required("title", &N::title),
        null_defaulted("summary", &N::summary), null_defaulted("body_md", &N::body_md),
        optional("image_url", &N::image_url), optional("url", &N::url).with_alias("link_url"),
        optional("tag", &N::tag),
        optional("published_at", &N::published_at));
};

template <>
struct JsonRecord<NewsFeed> {
    static constexpr std::string_view name = "NewsFeed";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("items", &NewsFeed::items),
                                                   required("cached", &NewsFeed::cached),
                                                   required("fetched_at", &NewsFeed::fetched_at));
};

template <>
struct JsonRecord<AdSlot> {
    static constexpr std::string_view name = "AdSlot";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("id", &AdSlot::id), defaulted("enabled", &AdSlot::enabled),
                                                   defaulted("width", &AdSlot::width),
                                                   defaulted("height", &AdSlot::height));
};

template <>
struct JsonRecord<HouseAd> {
    static constexpr std::string_view name = "HouseAd";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::make_tuple(required("id", &HouseAd::id), required("image_url", &HouseAd::image_url),
                        required("link_url", &HouseAd::link_url), required("alt", &HouseAd::alt));
};

// Every field has a default, so the array form never runs short.
template <>
struct JsonRecord<AdsConfig> {
    static constexpr std::string_view name = "AdsConfig";
    static constexpr bool array_form = true;
    using A = AdsConfig;
    static constexpr auto fields = std::make_tuple(
        defaulted("enabled", &A::enabled), null_defaulted("slots", &A::slots), optional("frame_url", &A::frame_url),
        optional("network", &A::network), optional("network_id", &A::network_id),
        defaulted("personalised_requires_consent", &A::personalised_requires_consent),
        optional("why_url", &A::why_url), null_defaulted("house_ads", &A::house_ads));
};

template <>
struct JsonRecord<Health> {
    static constexpr std::string_view name = "Health";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("status", &Health::status),
                                                   optional("database", &Health::database),
                                                   optional("redis", &Health::redis),
                                                   optional("version", &Health::version));
};

// GET /cosmetics: a bare array
Result<std::vector<Cosmetic>> read_cosmetic_list(const ApiResponse& response);
// GET /me/cosmetics and PUT /me/cosmetics/equipped
Result<MyCosmetics> read_my_cosmetics(const ApiResponse& response);
// GET /news: a bare array
Result<std::vector<NewsItem>> read_news_items(const ApiResponse& response);
// GET /ads/config
Result<AdsConfig> read_ads_config(const ApiResponse& response);
// GET /health
Result<Health> read_health(const ApiResponse& response);

// The news cache file's text. Unlike an answer, an empty file is not null but the end of input.
Result<NewsFeed> read_news_feed(std::string_view text);
// The compact form answered to the page.
Result<std::string> serialize_news_feed(const NewsFeed& feed);
// The stored form of the news cache file: two-space indentation.
Result<std::string> news_feed_file_text(const NewsFeed& feed);

}  // namespace vorn
