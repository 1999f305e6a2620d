/*
 * Fetches the news and keeps the last good answer on disk as a fallback. On success the items get
 * their missing links, are stamped with the time, saved and returned; on failure the saved file is
 * read back and marked as cached. Saving never affects the answer, and real and mock mode use
 * different files.
 */
#include "content/news.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "fsutil/private_folders.h"
#include "fsutil/stored_json.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// The service sends at most this many; a longer list is kept whole all the
// same.
constexpr std::string_view kNewsPath = "/news?limit=12";
constexpr std::string_view kCacheFile = "news.json";
constexpr std::string_view kMockCacheFile = "news-mock.json";
constexpr std::string_view kNewsPagePath = "/news";

boost::asio::awaitable<Result<std::vector<NewsItem>>>
fetch_news(ApiClient &client) {
  ApiRequest request;
  request.method = HttpMethod::Get;
  request.path = std::string(kNewsPath);
  auto answer = co_await api_send(client, request);
  if (!answer)
    co_return fail(answer.error());
  co_return read_news_items(*answer);
}

// A copy that cannot be opened or parsed gives nothing rather than an error, so the caller can
// report the service's failure instead.
std::optional<NewsFeed> read_copy(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>()};
  if (in.bad())
    return std::nullopt;
  auto feed = read_news_feed(text);
  if (!feed)
    return std::nullopt;
  return std::move(*feed);
}

} // namespace

void save_news_copy(const std::filesystem::path &file, const NewsFeed &feed) {
  if (create_private_directories(file.parent_path()))
    return;
  (void)write_json_atomic(file, write_json(feed));
}

std::filesystem::path news_cache_file(const std::filesystem::path &cache_dir,
                                      bool mock) {
  return cache_dir / (mock ? kMockCacheFile : kCacheFile);
}

void fill_news_links(std::vector<NewsItem> &items, std::string_view web_base) {
  // Drops every trailing slash, so a base ending in "//" still gives one slash before "news". Only
  // the local view shrinks.
  while (web_base.ends_with('/'))
    web_base.remove_suffix(1);
  for (NewsItem &item : items) {
    if (item.url)
      continue;
    std::string url(web_base);
    url += kNewsPagePath;
    if (item.slug) {
      url += '#';
      url += *item.slug;
    }
    item.url = std::move(url);
  }
}

boost::asio::awaitable<Result<NewsFeed>>
news_get(ApiClient &client, const std::filesystem::path &cache_dir,
         std::string_view web_base) {
  // The mode of this moment decides the file, even if it is switched while the
  // request runs.
  const std::filesystem::path file =
      news_cache_file(cache_dir, client.mock_mode.load());

  auto items = co_await fetch_news(client);
  // An answer that could not be read as news items counts as a failure too and falls back to the
  // copy.
  if (!items) {
    auto copy = read_copy(file);
    if (!copy)
      co_return fail(items.error());
    // The file was written with this flag false, so it has to be set after reading.
    copy->cached = true;
    co_return std::move(*copy);
  }

  // Done before saving, so the stored copy already has its links; the fallback path above does not
  // fill them in.
  fill_news_links(*items, web_base);
  NewsFeed feed{std::move(*items), false, unix_now()};
  save_news_copy(file, feed);
  co_return feed;
}

} // namespace vorn
