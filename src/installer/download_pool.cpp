#include "installer/download_pool.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "fsutil/file_bytes.h"
#include "fsutil/file_descriptor.h"
#include "fsutil/paths.h"
#include "fsutil/private_files.h"
#include "fsutil/private_folders.h"
#include "runtime/cancel_signal.h"
#include "runtime/http_status.h"

namespace vorn {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::chrono::milliseconds kFirstRetryPause{500};
// Attempts that may fail in an ordinary way before the item fails: pauses after 1, 2 and 3.
constexpr unsigned kRetriedAttempts = 3;
// A pause between attempts looks at the cancel flag this often, so that a cancel needs no wait.
constexpr std::chrono::milliseconds kPauseSlice{100};
constexpr std::uint16_t kStatusOk = 200;
constexpr std::uint16_t kStatusPartialContent = 206;
// Workers of a pass per transfer it lets run: while one file is forced to disk and renamed (a
// journal commit, milliseconds on many disks), another worker's transfer uses the slot.
constexpr std::size_t kWorkersPerTransfer = 2;

std::error_code last_error() { return {errno, std::system_category()}; }

Result<void> sync_and_close(int fd) {
    FileDescriptor owned(fd);
    if (::fsync(owned.get()) != 0) return fail(error_from_io(last_error()));
    if (::close(owned.release()) != 0) return fail(error_from_io(last_error()));
    return {};
}

// The length of a regular file, or none when it is missing, unreadable or not a file.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Copies the local file over the part file and forces it to disk.
Result<void> copy_to_part(const fs::path& source, const fs::path& part) {
    if (const std::error_code ec = copy_to_private_file(source, part)) return fail(error_from_io(ec));
    const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(error_from_io(last_error()));
    return sync_and_close(fd);
}

Result<void> close_checked(int fd) {
    if (::close(fd) != 0) return fail(error_from_io(last_error()));
    return {};
}

Result<void> rename_into_place(const fs::path& part, const fs::path& dest) {
    std::error_code ec;
    fs::rename(part, dest, ec);
    if (ec) return fail(error_from_io(ec));
    return {};
}

// Forces the proven part file to disk, then renames it: a file in place is never one whose bytes
// a crash could still take away.
Result<void> sync_into_place(const fs::path& part, const fs::path& dest, const DownloadContext& ctx) {
#ifdef VORN_TEST_HOOKS
    if (ctx.before_sync) ctx.before_sync(part);
#else
    (void)ctx;
#endif
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(error_from_io(last_error()));
    if (auto synced = sync_and_close(fd); !synced) return synced;
    return rename_into_place(part, dest);
}

// The transfers a pass lets run at once. Every user runs on the pass's strand, so the count needs
// no lock; waiters are served in arrival order.
class TransferSlots {
public:
    explicit TransferSlots(std::size_t count) : free_(count) {}

    // False when the waiting coroutine was cancelled before its turn.
    asio::awaitable<bool> take() {
        if (free_ > 0) {
            --free_;
            co_return true;
        }
        auto turn = std::make_shared<CancelSignal>();
        waiting_.push_back(turn);
        if (co_await turn->wait()) co_return true;
        // A slot handed over while the cancellation was on its way goes on to the next waiter.
        if (turn->fired()) {
            give_back();
        } else {
            std::erase(waiting_, turn);
        }
        co_return false;
    }

    void give_back() {
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next->fire();
    }

private:
    std::size_t free_;
    std::deque<std::shared_ptr<CancelSignal>> waiting_;
};

// One file's hold on a slot, given back at the latest when the file's coroutine ends.
class SlotHold {
public:
    explicit SlotHold(TransferSlots* slots) : slots_(slots) {}
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    ~SlotHold() { give_back(); }

    // True once the slot is held (at once without slots to share, or when held already).
    asio::awaitable<bool> take() {
        if (slots_ == nullptr || held_) co_return true;
        held_ = co_await slots_->take();
        co_return held_;
    }

    void give_back() {
        if (held_) slots_->give_back();
        held_ = false;
    }

private:
    TransferSlots* slots_;
    bool held_ = false;
};

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// One attempt's view of its transfer, shared with the client's callbacks.
struct Transfer {
    FileDescriptor part;
    fs::path part_path;
    std::shared_ptr<ProgressCounters> counters;
    const std::atomic<bool>* cancel = nullptr;
    std::uint64_t size = 0;  // the published size
    std::uint64_t offset = 0;
    std::uint64_t held = 0;   // the part file's length
    std::uint64_t tally = 0;  // what this attempt has added to done_bytes
    std::uint16_t status = 0;
    bool opened = false;
    bool cancelled = false;
    // The body would have carried the part file past the published size: it cannot be the
    // published file, and stopping at once bounds what a mirror can make the launcher store.
    bool overran = false;
    std::optional<AppError> failure;

    void take_back(std::uint64_t bytes) {
        counters->lower_done_bytes(bytes);
        tally -= std::min(tally, bytes);
    }

    // 200: the whole file follows, so the part file starts over; 206: the rest follows.
    void open_for(std::uint16_t answer_status) {
        status = answer_status;
        opened = true;
        if (status == kStatusOk) {
            take_back(offset);
            held = 0;
            part.reset(open_private_file(part_path, O_WRONLY | O_CREAT | O_TRUNC));
        } else if (status == kStatusPartialContent) {
            held = offset;
            part.reset(open_private_file(part_path, O_WRONLY | O_APPEND));
        } else {
            return;
        }
        if (part.get() < 0) failure = error_from_io(last_error());
    }

    // Runs on the HTTP client's strand. The write goes to the page cache; forcing it to disk, the
    // slow part, happens once on the blocking pool when the whole file is proven.
    bool take_chunk(std::string_view chunk) {
        if (cancel->load()) {
            cancelled = true;
            return false;
        }
        if (failure || part.get() < 0) return false;
        if (body_passes_limit(held, chunk.size(), size)) {
            overran = true;
            return false;
        }
        if (const std::error_code ec = write_all_bytes(part.get(), chunk)) {
            failure = error_from_io(ec);
            return false;
        }
        counters->done_bytes.fetch_add(chunk.size());
        tally += chunk.size();
        held += chunk.size();
        return true;
    }
};

struct AttemptOutcome {
    Result<void> result;
    std::uint64_t tally = 0;
    // The body ran past the published size: a mismatch whatever its first bytes hash to.
    bool overran = false;
};

asio::awaitable<AttemptOutcome> run_attempt(const DownloadItem& item, const DownloadContext& ctx,
                                            const fs::path& part_path) {
    auto transfer = std::make_shared<Transfer>();
    transfer->part_path = part_path;
    transfer->counters = ctx.counters;
    transfer->cancel = &ctx.cancel_requested;
    transfer->size = item.size;

    // Resume from what an earlier attempt left, unless it cannot belong to this file.
    // Tasks are named: g++ 12 destroys a temporary lambda with captures twice inside co_await.
    auto measure = [part_path, size = item.size]() -> Result<std::uint64_t> {
        const auto length = regular_file_size(part_path);
        if (!length) return 0;
        if (*length > size) {
            std::error_code ec;
            fs::remove(part_path, ec);
            if (ec) return fail(error_from_io(ec));
            return 0;
        }
        return *length;
    };
    auto measured = co_await run_blocking(ctx.blocking, std::move(measure));
    if (!measured) co_return AttemptOutcome{fail(measured.error()), 0};
    transfer->offset = *measured;
    if (transfer->offset > 0) {
        ctx.counters->done_bytes.fetch_add(transfer->offset);
        transfer->tally = transfer->offset;
    }
    if (transfer->offset == item.size) {
        // Complete already. A file of no bytes still needs its (empty) part file to be proven.
        if (item.size == 0) {
            auto create = [part_path]() -> Result<void> {
                const int fd = open_private_file(part_path, O_WRONLY | O_CREAT);
                if (fd < 0) return fail(error_from_io(last_error()));
                return sync_and_close(fd);
            };
            auto created = co_await run_blocking(ctx.blocking, std::move(create));
            if (!created) co_return AttemptOutcome{fail(created.error()), transfer->tally};
        }
        co_return AttemptOutcome{Result<void>{}, transfer->tally};
    }

    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = item.url;
    request.allow_plain_http = ctx.allow_plain_http;
    if (transfer->offset > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", transfer->offset));
    request.on_head = [transfer](std::uint16_t status, const HttpHeaders&) { transfer->open_for(status); };
    request.sink = [transfer](std::string_view chunk) { return transfer->take_chunk(chunk); };
    auto sent = co_await send_watched(ctx.http, std::move(request), &ctx.cancel_requested, ctx.stall_limit);

    if (sent.cancelled || transfer->cancelled) co_return AttemptOutcome{fail(AppError::cancelled()), transfer->tally};
    if (transfer->overran) co_return AttemptOutcome{Result<void>{}, transfer->tally, true};
    if (transfer->failure) co_return AttemptOutcome{fail(*transfer->failure), transfer->tally};
    if (!sent.result) {
        // A refused body of an unexpected status is that status's failure, not a transfer error.
        if (transfer->status == 0 || transfer->status == kStatusOk || transfer->status == kStatusPartialContent)
            co_return AttemptOutcome{fail(error_from_http(sent.result.error())), transfer->tally};
    } else if (!transfer->opened) {
        // An empty body never reached the sink.
        transfer->open_for(sent.result->status);
        if (transfer->failure) co_return AttemptOutcome{fail(*transfer->failure), transfer->tally};
    }
    if (transfer->status != kStatusOk && transfer->status != kStatusPartialContent) {
        co_return AttemptOutcome{
            fail(AppError::network(fmt::format("download failed ({})", http_status_text(transfer->status)))),
            transfer->tally};
    }
    // Forced to disk only once the bytes are proven, off the transfer slot.
    if (auto closed = close_checked(transfer->part.release()); !closed)
        co_return AttemptOutcome{fail(closed.error()), transfer->tally};
    co_return AttemptOutcome{Result<void>{}, transfer->tally};
}

// Sleeps in slices so that a cancel is seen within one slice; the caller checks the flag next.
asio::awaitable<void> pause_unless_cancelled(std::chrono::milliseconds pause, const std::atomic<bool>& cancel) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!cancel.load() && std::chrono::steady_clock::now() < until) {
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(kPauseSlice,
                                                                          until - std::chrono::steady_clock::now()));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// A destination of the item's size that the item lets stand as it is.
bool in_place_by_size(const DownloadItem& item) {
    if (!item.accept_existing) return false;
    const auto existing = regular_file_size(item.dest);
    return existing && *existing == item.size;
}

// Whether `path` is a plain file of the user's that nobody else may write, by its mode or by an
// access control entry.
bool is_users_alone(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    const int extended = ::acl_extended_file_nofollow(path.c_str());
    return extended == 0 || (extended < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

// What the destination holds already.
enum class InPlace {
    No,
    Yes,
    // The item's bytes, maybe, in a file others could change: a verifying pass takes them only as
    // a copy of the user's alone, hashed there (as a local source is), so that what it vouches for
    // is also what nobody else can change, and a link there is replaced.
    AsACopy,
};

// Whether the destination already holds the item: by its size where the item allows it, else by
// its digest. Makes the destination's folders too: one trip to the blocking pool per item, since
// on a re-check the hand-offs between threads, not the disk, are what takes the time.
Result<InPlace> check_in_place(const DownloadItem& item) {
    if (item.dest.has_parent_path()) {
        std::error_code ec;
        ec = create_private_directories(item.dest.parent_path());
        if (ec) return fail(error_from_io(ec));
    }
    const auto existing = regular_file_size(item.dest);
    if (!existing || *existing != item.size) return InPlace::No;
    if (item.accept_existing) return InPlace::Yes;
    if (item.fresh_copy || !is_users_alone(item.dest)) return InPlace::AsACopy;
    auto digest = hash_file_hex(item.dest, item.hash_kind);
    if (!digest) return fail(digest.error());
    return hex_digests_equal(*digest, item.expected_hash) ? InPlace::Yes : InPlace::No;
}

void count_in_place(ProgressCounters& counters, std::uint64_t bytes) {
    counters.done_bytes.fetch_add(bytes);
    counters.files_done.fetch_add(1);
}

}  // namespace

void write_fresh_copies_below(std::vector<DownloadItem>& items, const fs::path& root) {
    const fs::path folder = normalize_path_lexically(root);
    for (auto& item : items) {
        const auto [folder_end, at] = std::ranges::mismatch(folder, normalize_path_lexically(item.dest));
        if (folder_end != folder.end()) continue;
        item.accept_existing = false;
        item.fresh_copy = true;
    }
}

fs::path part_path_of(const fs::path& dest) {
    fs::path part = dest;
    part += kPartSuffix;
    return part;
}

std::optional<std::chrono::milliseconds> retry_pause(unsigned attempt) {
    if (attempt == 0 || attempt > kRetriedAttempts) return std::nullopt;
    return kFirstRetryPause * (1u << (attempt - 1));
}

namespace {

// One item of a pass; `slots`, when given, bounds the files being fetched at once. A file holds
// its slot from its first look at the disk until its bytes are proven (through the retries in
// between), so files start in the order given, and gives it back before its bytes are forced to
// disk.
asio::awaitable<Result<void>> fetch_item(DownloadItem item, DownloadContext ctx, TransferSlots* slots) {
    const fs::path part = part_path_of(item.dest);
    auto& counters = *ctx.counters;
    SlotHold slot(slots);
    if (!co_await slot.take()) co_return fail(AppError::cancelled());

    auto look = [&item] { return check_in_place(item); };
    auto placed = co_await run_blocking(ctx.blocking, std::move(look));
    if (!placed) co_return fail(placed.error());
    if (*placed == InPlace::Yes) {
        count_in_place(counters, item.size);
        co_return Result<void>{};
    }

    const auto local_source = *placed == InPlace::AsACopy ? std::optional(item.dest) : item.local_source;
    if (local_source) {
        // A part file left from before could be open to whoever could write there then.
        auto copy = [source = *local_source, part] {
            remove_quietly(part);
            return copy_to_part(source, part);
        };
        auto copied = co_await run_blocking(ctx.blocking, std::move(copy));
        if (copied) {
            auto matches = co_await file_hash_matches(ctx.blocking, part, item.hash_kind, item.expected_hash);
            if (matches && *matches) {
                auto rename = [part, dest = item.dest] { return rename_into_place(part, dest); };
                auto renamed = co_await run_blocking(ctx.blocking, std::move(rename));
                if (!renamed) co_return fail(renamed.error());
                count_in_place(counters, item.size);
                co_return Result<void>{};
            }
        }
        auto remove = [part] { remove_quietly(part); };
        co_await run_blocking(ctx.blocking, std::move(remove));
    }

    bool mismatch_seen = false;
    for (unsigned attempt = 0;;) {
        if (ctx.cancel_requested.load()) co_return fail(AppError::cancelled());
        ++attempt;
        auto outcome = co_await run_attempt(item, ctx, part);
        if (outcome.result) {
            if (!outcome.overran) {
                auto matches = co_await file_hash_matches(ctx.blocking, part, item.hash_kind, item.expected_hash);
                if (!matches) co_return fail(matches.error());
                if (*matches) {
                    slot.give_back();
                    auto settle = [part, dest = item.dest, ctx] { return sync_into_place(part, dest, ctx); };
                    auto renamed = co_await run_blocking(ctx.blocking, std::move(settle));
                    if (!renamed) co_return fail(renamed.error());
                    counters.files_done.fetch_add(1);
                    co_return Result<void>{};
                }
            }
            counters.lower_done_bytes(outcome.tally);
            auto remove = [part] { remove_quietly(part); };
            co_await run_blocking(ctx.blocking, std::move(remove));
            if (mismatch_seen) {
                co_return fail(AppError::integrity(
                    fmt::format("{} does not match its expected hash", path_display_text(item.dest.filename()))));
            }
            mismatch_seen = true;
            continue;
        }
        if (outcome.result.error().kind == ErrorKind::Cancelled) co_return fail(outcome.result.error());
        counters.lower_done_bytes(outcome.tally);
        const auto pause = retry_pause(attempt);
        if (!pause) co_return fail(outcome.result.error());
        co_await pause_unless_cancelled(*pause, ctx.cancel_requested);
    }
}

}  // namespace

asio::awaitable<Result<void>> download_item(DownloadItem item, DownloadContext ctx) {
    return fetch_item(std::move(item), std::move(ctx), nullptr);
}

asio::awaitable<Result<void>> download_all(std::vector<DownloadItem> items, DownloadContext ctx, unsigned limit) {
    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    ctx.counters->files_total.fetch_add(items.size());
    ctx.counters->total_bytes.fetch_add(total);

    // Files that may stand by their size are looked at in one trip to the blocking pool: a
    // re-check of a complete install is then thousands of stat calls on one thread, not thousands
    // of hand-offs between threads.
    const std::vector<DownloadItem>* listed = &items;
    auto sizes = [listed] {
        std::vector<bool> placed;
        placed.reserve(listed->size());
        for (const auto& item : *listed) placed.push_back(in_place_by_size(item));
        return placed;
    };
    auto placed = co_await run_blocking(ctx.blocking, std::move(sizes));
    if (!placed) co_return fail(placed.error());
    std::vector<DownloadItem> left;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if ((*placed)[i]) {
            count_in_place(*ctx.counters, items[i].size);
        } else {
            left.push_back(std::move(items[i]));
        }
    }
    items = std::move(left);
    if (items.empty()) co_return Result<void>{};

    // The workers share this coroutine's strand, so the pass's own state needs no lock.
    struct Pass {
        explicit Pass(std::size_t transfers) : slots(transfers) {}
        TransferSlots slots;
        std::vector<DownloadItem> items;
        std::size_t next = 0;
        std::size_t running_workers = 0;
        std::optional<AppError> failure;
        CancelSignal abandon;
        CancelSignal finished;
    };
    const std::size_t transfers = std::max(limit, 1u);
    auto pass = std::make_shared<Pass>(transfers);
    pass->items = std::move(items);

    auto worker = [](std::shared_ptr<Pass> pass, DownloadContext ctx) -> asio::awaitable<void> {
        while (!pass->failure && pass->next < pass->items.size()) {
            auto item = std::move(pass->items[pass->next++]);
            auto task = fetch_item(std::move(item), ctx, &pass->slots);
            auto done = co_await race_cancel(std::move(task), pass->abandon);
            if (!done && !pass->failure && !pass->abandon.fired()) {
                pass->failure = done.error();
                pass->abandon.fire();
            }
        }
    };

    // One strand for every worker, whatever executor the caller runs on.
    const auto caller = co_await asio::this_coro::executor;
    const auto executor = asio::make_strand(caller);
    const std::size_t workers = std::min(transfers * kWorkersPerTransfer, pass->items.size());
    pass->running_workers = workers;
    for (std::size_t i = 0; i < workers; ++i) {
        asio::co_spawn(executor, worker(pass, ctx), [pass](std::exception_ptr escaped) {
            // An exception is a failure of the pass like any other, never a worker that is lost.
            if (escaped && !pass->failure) {
                pass->failure = error_from_join("download worker failed");
                pass->abandon.fire();
            }
            if (--pass->running_workers == 0) pass->finished.fire();
        });
    }
    co_await pass->finished.wait();
    if (pass->failure) co_return fail(*pass->failure);
    co_return Result<void>{};
}

}  // namespace vorn
