/*
 * Turns service answers about cosmetics, news, ads and health into typed records, and converts the
 * news feed from and to text. Answers go through read_api_answer, so an empty body or a 204 is an
 * error. The two readers at the top are hooked into the field table of MyCosmetics.
 */
#include "api/types/content_types.h"

#include "api/types/social_types.h"

namespace vorn {

namespace {

constexpr std::string_view kOwnedIdKey = "id";

}  // namespace

ReadStatus read_owned_cosmetic_ids(const JsonReadContext&, const Json& in, std::vector<std::string>& out) {
    if (in.is_null()) {
        out.clear();
        return {};
    }
    if (!in.is_array()) return std::unexpected(invalid_type(in, JsonCodec<std::vector<std::string>>::expecting));
    std::vector<std::string> ids;
    // Order and duplicates are kept: ["a", {"id": "b"}, 7, {"id": 3}, "a"] gives a, b, a.
    for (const auto& element : in) {
        if (element.is_string()) {
            ids.push_back(element.get<std::string>());
        } else if (element.is_object()) {
            auto id = element.find(kOwnedIdKey);
            if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
        }
    }
    out = std::move(ids);
    return {};
}

ReadStatus read_equipped_slots(const JsonReadContext& ctx, const Json& in, std::map<std::string, std::string>& out) {
    // Null is refused here, unlike in read_owned_cosmetic_ids.
    if (!in.is_object()) return std::unexpected(invalid_type(in, JsonCodec<std::map<std::string, std::string>>::expecting));
    std::map<std::string, std::string> slots;
    // The parsed tree already holds the last value of a repeated slot, which is the one we keep.
    for (const auto& [slot, id] : in.items()) {
        // slots[slot] first creates an empty text, which the read then fills. One bad value ends
        // the whole read, and out keeps its old content because only the local map was changed.
        auto status = read_json_into(ctx, id, slots[slot]);
        if (!status) return status;
    }
    out = std::move(slots);
    return {};
}

Result<std::vector<Cosmetic>> read_cosmetic_list(const ApiResponse& response) {
    return read_api_answer<std::vector<Cosmetic>>(response);
}

Result<MyCosmetics> read_my_cosmetics(const ApiResponse& response) { return read_api_answer<MyCosmetics>(response); }

Result<std::vector<NewsItem>> read_news_items(const ApiResponse& response) {
    return read_api_answer<std::vector<NewsItem>>(response);
}

Result<AdsConfig> read_ads_config(const ApiResponse& response) { return read_api_answer<AdsConfig>(response); }

Result<Health> read_health(const ApiResponse& response) { return read_api_answer<Health>(response); }

Result<NewsFeed> read_news_feed(std::string_view text) { return decode_json_text<NewsFeed>(text); }

Result<std::string> serialize_news_feed(const NewsFeed& feed) { return json_compact(write_json(feed)); }

// Writes the same fields as serialize_news_feed, so read_news_feed takes either form; only the
// spacing differs.
Result<std::string> news_feed_file_text(const NewsFeed& feed) { return json_pretty(write_json(feed)); }

}  // namespace vorn
