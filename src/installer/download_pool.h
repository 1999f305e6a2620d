#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "fsutil/file_hash.h"
#include "installer/install_progress.h"
#include "installer/watched_transfer.h"
#include "runtime/blocking.h"
#include "runtime/http_client.h"

namespace vorn {

// One file to bring into place, proven by its digest before it lands.
struct DownloadItem {
    HashKind hash_kind = HashKind::Sha256;
    std::string expected_hash;  // hexadecimal, compared ignoring ASCII case
    std::string url;
    std::filesystem::path dest;
    // A file of another installed build expected to hold the same bytes; tried before the network.
    std::optional<std::filesystem::path> local_source;
    std::uint64_t size = 0;
    // A destination of exactly `size` bytes is taken without reading it.
    bool accept_existing = false;
    // A destination that holds the item's bytes is still replaced by a fresh file of them (copied,
    // hashed and renamed into place): whoever kept it open for writing is left holding a file no
    // one reads.
    bool fresh_copy = false;
};

// What a pass needs besides its items.
struct DownloadContext {
    HttpClient& http;
    BlockingPool& blocking;
    std::shared_ptr<ProgressCounters> counters;
    const std::atomic<bool>& cancel_requested;
    std::chrono::milliseconds stall_limit = kTransferStallLimit;
    // Plain "http://" addresses are refused unless a loopback test or benchmark mirror asks.
    bool allow_plain_http = false;
#ifdef VORN_TEST_HOOKS
    // Runs on the blocking pool just before a proven part file is forced to disk; tests only.
    std::function<void(const std::filesystem::path& part)> before_sync{};
#endif
};

// A verifying install: every existing destination is hashed before it is taken, none by its size.
inline void trust_no_existing_file(std::vector<DownloadItem>& items) {
    for (auto& item : items) item.accept_existing = false;
}

// Every item that lands below `root` is proven by its digest, none by its size, and written anew.
void write_fresh_copies_below(std::vector<DownloadItem>& items, const std::filesystem::path& root);

// "<file name>.part" beside the destination: every byte lands there first.
std::filesystem::path part_path_of(const std::filesystem::path& dest);

// The pause before the attempt that follows failed attempt `attempt` (1-based); none once the
// item has used up its retries.
std::optional<std::chrono::milliseconds> retry_pause(unsigned attempt);

// Brings one item into place: an accepted destination, a verified local copy, or a download that
// resumes from its part file, retried with growing pauses.
boost::asio::awaitable<Result<void>> download_item(DownloadItem item, DownloadContext ctx);

// Moves every item with at most `limit` transfers running at once (0 counts as 1); a file whose
// bytes are proven is forced to disk and renamed while the next file's transfer runs. The first
// item that fails ends the pass with its error; the others stop where they stand, part files kept.
boost::asio::awaitable<Result<void>> download_all(std::vector<DownloadItem> items, DownloadContext ctx,
                                                  unsigned limit);

}  // namespace vorn
