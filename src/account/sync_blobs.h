#pragma once

// Small text blobs kept per account by the service, with optimistic revisions: a write names the
// revision it builds on and is refused when another device wrote since.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// A blob holds at most this many bytes.
inline constexpr std::size_t kMaxSyncBlobBytes = 1024 * 1024;

// The revision of a read answer's headers as they arrived: "vorn-revision", else "etag"; weak
// prefixes and quotes removed; none when there is no header or its value is not an unsigned 64-bit
// decimal.
std::optional<std::uint64_t> sync_revision_of(const HttpHeaders& headers);

// None when the service holds no blob under the key.
boost::asio::awaitable<Result<std::optional<SyncBlob>>> sync_get(AppState& st, std::string key);
boost::asio::awaitable<Result<SyncBlob>> sync_put(AppState& st, std::string key, std::string data,
                                                  std::uint64_t base_revision);

}  // namespace vorn
