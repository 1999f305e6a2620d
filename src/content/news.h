#pragma once

// The service's latest news with an offline copy: every good answer is kept in
// the cache folder, and answered, marked as cached, when the service cannot
// give a fresh one.

#include <filesystem>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.h"
#include "api/types/content_types.h"

namespace vorn {

// news.json, or news-mock.json in mock mode: real and mock news never share a
// file.
std::filesystem::path news_cache_file(const std::filesystem::path &cache_dir,
                                      bool mock);

// Gives every item without a link one to the web site's news page
// ("{base}/news", plus "#slug" when the item has a slug, even an empty one). A
// link that is present, even empty, stays.
void fill_news_links(std::vector<NewsItem> &items, std::string_view web_base);

// Keeps `feed` as the offline copy. Best effort: a copy that cannot be written
// only means there is no fallback next time.
void save_news_copy(const std::filesystem::path &file, const NewsFeed &feed);

// The fresh news, stored as the offline copy, or the stored copy when the
// service fails; without a usable copy, the service's failure.
boost::asio::awaitable<Result<NewsFeed>>
news_get(ApiClient &client, const std::filesystem::path &cache_dir,
         std::string_view web_base);

} // namespace vorn
