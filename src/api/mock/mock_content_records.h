#pragma once

// The answer records that the cosmetics, news and advertising routes build from fixture entries
// and from the state. None of them fails: a missing value is copied as null.

#include "api/mock/mock_state.h"
#include "json/json_doc.h"

namespace vorn {

// When every owned cosmetic was acquired, as far as the imitated service tells.
inline constexpr std::string_view kMockAcquiredAt = "2026-04-01T12:00:00Z";

// {id, kind, name, description, asset_url, preview_url} of a fixture cosmetic; the picture lives
// at "mock://cosmetics/{id}.png", which nothing fetches.
Json mock_cosmetic_record(const Json& cosmetic);

// The records of a list of fixture cosmetics, in its order; an empty list for anything else.
Json mock_cosmetic_records(const Json& cosmetics);

// {owned, equipped}: the owned records in the order of `fixture_cosmetics` (each at most once,
// owned ids without a fixture cosmetic left out), each with acquired_at, and the equipped slots.
Json mock_my_cosmetics(const MockState& state, const Json& fixture_cosmetics);

// {id, width, height} of each fixture ad slot, in order; which slots are answered at all is the
// route's business.
Json mock_ad_slot_records(const Json& slots);

// The news of the fixtures as the service sends them: the item's id doubles as its slug, the
// summary as its body, and the link goes under link_url. An empty list for anything else.
Json mock_news_items(const Json& news);

// The client program's file name in a release for `target`: "vorn.exe" for Windows, else "vorn".
std::string mock_client_executable(std::string_view target);

// The one file of a mock client build: {path, size, sha256 (64 zeros), url
// "mock://client/{version}/{path}", executable true}.
Json mock_manifest_file(std::string_view version, std::string_view path, std::uint64_t size);

}  // namespace vorn
