// The verified download pool against a real loopback HTTPS server with faults injected: resumes,
// ranges ignored, corrupt bodies, retries, stalls, cancels and the concurrency limit.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <utility>

#include "installer/download_pool.h"
#include "runtime/runtime.h"
#include "support/process_limits.h"
#include "support/shared_folders.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/text_files.h"
#include "unit/runtime/task_runner.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::TestHandler;
using testing::TestResponse;

// The generator's output is fixed by the C++ standard, so a seed gives the same bytes on every run
// and a failure can be repeated. Files that must differ need seeds of their own; each byte is the
// low eight bits of one draw.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(engine() & 0xFF);
    return bytes;
}

// Builds the plain answer; a test that wants a fault sets `cut_after_bytes`, `drip` or `stall` on
// the returned value before routing it.
TestResponse answer(std::string body, std::uint16_t status = 200, testing::HeaderList headers = {}) {
    TestResponse r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// A 206 answer for "Range: bytes=N-", or the whole file without a range.
TestResponse ranged_answer(const std::string& bytes, const RecordedRequest& request) {
    const auto range = request.header("Range");
    if (range.empty()) return answer(bytes);
    // The number is read up to the dash: "bytes=100000-" gives 100000, and for a file of 262144
    // bytes the header below reads "bytes 100000-262143/262144". The offset must not lie past the
    // end, as substr would throw.
    const auto from = std::stoull(range.substr(std::string("bytes=").size()));
    return answer(bytes.substr(from), 206,
                  {{"Content-Range", fmt::format("bytes {}-{}/{}", from, bytes.size() - 1, bytes.size())}});
}

// Each test gets its own server, client, folder and counters. A test sets `stall_limit`,
// `before_sync`, `counters` or `cancel` first and then calls `run`, which builds a new context
// from them; only `cancel` is also changed while a pass is running.
class DownloadPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpClientOptions options;
        // The server's certificate comes from an authority generated for the test, which no system
        // store knows, so the client has to be told of it.
        options.test_ca_file = certs->ca_file().string();
        auto client = HttpClient::create(runtime.executor(), std::move(options));
        // A fatal failure in SetUp keeps the test body from running, so no test gets to
        // dereference an `http` that was left null.
        ASSERT_TRUE(client);
        http = std::move(*client);
    }

    // Size and digest are taken from `bytes`, not from what the server will send. A test makes a
    // mismatch by passing the right bytes here and routing other ones under the same name.
    DownloadItem item(const std::string& name, const std::string& bytes, HashKind kind = HashKind::Sha256) {
        DownloadItem it;
        it.hash_kind = kind;
        it.expected_hash = hash_bytes_hex(bytes, kind);
        it.url = server->base_url() + "/files/" + name;
        it.dest = dir / "out" / name;
        it.size = bytes.size();
        return it;
    }

    DownloadContext context() {
        DownloadContext ctx{*http, runtime.blocking(), counters, cancel};
        ctx.stall_limit = stall_limit;
        ctx.before_sync = before_sync;
        return ctx;
    }

    // Two results are nested here. The outer one is empty when the task did not finish at all,
    // which is reported as an internal error; the inner one is the pass's own success or failure.
    // A hang therefore can't be mistaken for the failure a test expects.
    Result<void> run(std::vector<DownloadItem> items, unsigned limit = 8) {
        auto out = testing::run_task(runtime, download_all(std::move(items), context(), limit));
        if (!out) return fail(AppError::internal("the pass never finished"));
        return *out;
    }

    // Keeps the order in which the server recorded the requests, so index 0 is the first attempt
    // and index 1 the one after it. The target must match in full.
    std::vector<RecordedRequest> requests_for(const std::string& name) {
        std::vector<RecordedRequest> found;
        for (auto& r : server->requests()) {
            if (r.target == "/files/" + name) found.push_back(std::move(r));
        }
        return found;
    }

    // The order of these members matters: `certs` must exist before the server starts with it, and
    // `http` comes after `runtime` so that the fixture lets go of the client before the runtime
    // whose executor it was created with.
    std::shared_ptr<const testing::TestCertificates> certs = testing::TestCertificates::generate();
    std::unique_ptr<testing::TestServer> server = testing::TestServer::start_https(*certs);
    Runtime runtime;
    std::shared_ptr<HttpClient> http;
    testing::TempDir dir;
    // A test that makes a second pass puts a new object here first when it checks the counts, as
    // otherwise the numbers of both passes would add up.
    std::shared_ptr<ProgressCounters> counters = std::make_shared<ProgressCounters>();
    std::atomic<bool> cancel{false};
    std::chrono::milliseconds stall_limit = kTransferStallLimit;
    std::function<void(const std::filesystem::path&)> before_sync;
    // 262144 bytes. The other random contents in these tests use other seeds, so a file written
    // under the wrong name fails the comparison.
    const std::string body = random_bytes(256 * 1024, 7);
};

// The two files use different digests in one pass, so the kind must be followed per item. The byte
// counts must both come to 262144 + 1000 = 263144.
TEST_F(DownloadPoolTest, DownloadsAndCountsEveryFile) {
    const std::string other = random_bytes(1000, 8);
    server->serve_bytes("/files/a.bin", body);
    server->serve_bytes("/files/b.bin", other);
    ASSERT_TRUE(run({item("a.bin", body), item("b.bin", other, HashKind::Sha1)}));
    EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body);
    EXPECT_EQ(testing::read_file(dir / "out/b.bin"), other);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/a.bin.part"));
    EXPECT_EQ(counters->files_total.load(), 2u);
    EXPECT_EQ(counters->files_done.load(), 2u);
    EXPECT_EQ(counters->total_bytes.load(), body.size() + other.size());
    EXPECT_EQ(counters->done_bytes.load(), body.size() + other.size());
}

TEST_F(DownloadPoolTest, ExistingDestinations) {
    server->serve_bytes("/files/a.bin", body);
    // As long as the real file, so that the size can't tell them apart and only reading it for its
    // digest can.
    const std::string wrong(body.size(), 'x');
    struct Case {
        const char* label;
        std::string on_disk;
        bool accept_existing;
        std::string after;
        std::size_t requests;
    };
    const Case cases[] = {
        {"right size accepted unread, even when wrong", wrong, true, wrong, 0},
        {"right size and digest", body, false, body, 0},
        {"right size, wrong digest: fetched again", wrong, false, body, 1},
        {"another size: fetched again", "short", true, body, 1},
    };
    // The done counts are the same in all cases: a file that was already there counts as fully
    // done, with its 262144 bytes, although nothing was transferred for it.
    for (const auto& c : cases) {
        server->clear_requests();
        counters = std::make_shared<ProgressCounters>();
        testing::write_file(dir / "out/a.bin", c.on_disk);
        auto it = item("a.bin", body);
        it.accept_existing = c.accept_existing;
        ASSERT_TRUE(run({it})) << c.label;
        EXPECT_EQ(testing::read_file(dir / "out/a.bin"), c.after) << c.label;
        EXPECT_EQ(requests_for("a.bin").size(), c.requests) << c.label;
        EXPECT_EQ(counters->done_bytes.load(), body.size()) << c.label;
        EXPECT_EQ(counters->files_done.load(), 1u) << c.label;
    }
}

// Half a file is 131072 bytes, so the range asked for is "bytes=131072-". When the server ignores
// it and sends everything, that same answer is used from its start, which is why one request is
// still enough.
TEST_F(DownloadPoolTest, PartFilesResumeOrStartOver) {
    struct Case {
        const char* label;
        std::string part;
        bool honour_range;
        std::string range_sent;  // "" when no Range header is expected
        std::size_t requests;
    };
    const Case cases[] = {
        {"half a file, range honoured", body.substr(0, body.size() / 2), true,
         fmt::format("bytes={}-", body.size() / 2), 1},
        {"half a file, range ignored", body.substr(0, body.size() / 2), false,
         fmt::format("bytes={}-", body.size() / 2), 1},
        {"longer than the file: removed first", body + "extra", true, "", 1},
        {"exactly the file: no request", body, true, "", 0},
    };
    for (const auto& c : cases) {
        server->clear_requests();
        server->serve_bytes("/files/a.bin", body, c.honour_range);
        counters = std::make_shared<ProgressCounters>();
        // The file placed by the case before would be accepted as it is, and the part file under
        // test would not be looked at.
        std::filesystem::remove(dir / "out/a.bin");
        testing::write_file(dir / "out/a.bin.part", c.part);
        ASSERT_TRUE(run({item("a.bin", body)})) << c.label;
        EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body) << c.label;
        EXPECT_FALSE(std::filesystem::exists(dir / "out/a.bin.part")) << c.label;
        const auto requests = requests_for("a.bin");
        ASSERT_EQ(requests.size(), c.requests) << c.label;
        // A part file that is already complete is proven and placed without a request, so there is
        // no first request to look at in that case.
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), c.range_sent) << c.label;
        }
        // An offset the server ignored is taken back, so the bytes are never counted twice.
        EXPECT_EQ(counters->done_bytes.load(), body.size()) << c.label;
    }
}

// The first answer breaks off after 100000 bytes, and the second request must ask for
// "bytes=100000-", the exact length that arrived. The count ends at 100000 + 162144 = 262144:
// bytes kept from the broken attempt are neither lost nor counted again.
TEST_F(DownloadPoolTest, ACutTransferResumesFromWhatArrived) {
    int calls = 0;
    const std::size_t cut = 100'000;
    server->route("GET", "/files/a.bin", [&](const RecordedRequest& r) {
        if (++calls == 1) {
            TestResponse first = answer(body);
            first.cut_after_bytes = cut;
            return first;
        }
        return ranged_answer(body, r);
    });
    ASSERT_TRUE(run({item("a.bin", body)}));
    EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body);
    const auto requests = requests_for("a.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", cut));
    EXPECT_EQ(counters->done_bytes.load(), body.size());
}

TEST_F(DownloadPoolTest, CorruptBodies) {
    // Of the right length, so the size check passes and the digest alone reveals it.
    const std::string corrupt(body.size(), 'c');
    // Once: the part file is dropped and fetched again at once.
    server->route_sequence("GET", "/files/a.bin", {answer(corrupt), answer(body)});
    ASSERT_TRUE(run({item("a.bin", body)}));
    EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body);
    EXPECT_EQ(requests_for("a.bin").size(), 2u);
    // Resuming would append to bytes already known to be wrong, so the second request must start
    // from the beginning.
    EXPECT_TRUE(requests_for("a.bin")[1].header("Range").empty());

    // Twice: the item fails and the old destination stays as it was.
    counters = std::make_shared<ProgressCounters>();
    testing::write_file(dir / "out/b.bin", "old");
    server->route("GET", "/files/b.bin", answer(corrupt));
    auto failed = run({item("b.bin", body)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Integrity);
    EXPECT_EQ(failed.error().detail, "b.bin does not match its expected hash");
    EXPECT_EQ(requests_for("b.bin").size(), 2u);
    EXPECT_EQ(testing::read_file(dir / "out/b.bin"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/b.bin.part"));
    // Both attempts moved a full 262144 bytes, but bytes that were thrown away are taken off the
    // count again.
    EXPECT_EQ(counters->done_bytes.load(), 0u);
    EXPECT_EQ(counters->files_done.load(), 0u);
}

// Polls a file's length from another thread while a pass runs and keeps the largest one seen.
class LengthWatcher {
public:
    // The thread starts inside this initialiser and uses `stop_` and `largest_` at once. Members
    // are initialised in the order they are declared, so `thread_` has to stay the last of them.
    explicit LengthWatcher(std::filesystem::path file)
        : thread_([this, file = std::move(file)] {
              while (!stop_) {
                  std::error_code ec;
                  const auto length = std::filesystem::file_size(file, ec);
                  // On an error, such as the part file not existing yet or being gone again,
                  // file_size returns the largest possible number, which would then stay the
                  // maximum for good. Comparing and storing in two steps is enough because this
                  // thread alone writes `largest_`.
                  if (!ec) largest_ = std::max<std::uint64_t>(largest_, length);
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    // Destroying a std::thread that was not joined terminates the program, so the watch is ended
    // here too when a test returns before asking for the length.
    ~LengthWatcher() { largest(); }
    // Ends the watch before it reads, so the value is final and a later call returns the same one.
    std::uint64_t largest() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return largest_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> largest_{0};
    std::thread thread_;
};

TEST_F(DownloadPoolTest, ABodyPastThePublishedSizeStopsThereAsAMismatch) {
    // Sixteen times the size of `body`, so a pool that wrote all it was sent would leave a part
    // file far over the limit.
    const std::string extra = random_bytes(4 * 1024 * 1024, 9);
    auto long_answer = [&](std::string bytes, std::uint16_t status = 200, testing::HeaderList headers = {}) {
        TestResponse r = answer(std::move(bytes) + extra, status, std::move(headers));
        // Slow enough that a part file growing past the size would be seen.
        r.drip = testing::DripSpec{64 * 1024, 2ms};
        return r;
    };
    // The resumed answer's header correctly says "bytes 131072-262143/262144" while its body runs
    // on for 4 MiB more. Only counting what arrives against the published size can reveal the
    // overrun.
    const std::size_t half = body.size() / 2;
    struct Case {
        const char* label;
        std::string part;  // left by an earlier attempt
        TestHandler handler;
        bool succeeds;
    };
    const Case cases[] = {
        {"a whole body that runs on, twice", "", [&](const RecordedRequest&) { return long_answer(body); }, false},
        {"the rest after a resumed offset runs on, then the whole file comes right", body.substr(0, half),
         [&](const RecordedRequest& r) {
             // The second attempt comes without a range because the part was dropped, and it gets
             // the correct file. That makes this case end well while the first one fails.
             if (r.header("Range").empty()) return answer(body);
             return long_answer(body.substr(half), 206,
                                {{"Content-Range", fmt::format("bytes {}-{}/{}", half, body.size() - 1, body.size())}});
         },
         true},
    };
    for (const auto& c : cases) {
        server->clear_requests();
        server->route("GET", "/files/a.bin", c.handler);
        counters = std::make_shared<ProgressCounters>();
        std::filesystem::remove(dir / "out/a.bin");
        if (!c.part.empty()) testing::write_file(dir / "out/a.bin.part", c.part);
        // Started before the pass and read right after it, so the whole life of the part file is
        // watched.
        LengthWatcher part_length(dir / "out/a.bin.part");
        auto done = run({item("a.bin", body)});
        EXPECT_LE(part_length.largest(), body.size()) << c.label;
        // An overrun is the mismatch it is: dropped and fetched once more at once, from the start.
        const auto requests = requests_for("a.bin");
        ASSERT_EQ(requests.size(), 2u) << c.label;
        EXPECT_TRUE(requests[1].header("Range").empty()) << c.label;
        EXPECT_FALSE(std::filesystem::exists(dir / "out/a.bin.part")) << c.label;
        if (c.succeeds) {
            ASSERT_TRUE(done) << c.label << ": " << app_error_message(done.error());
            EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body) << c.label;
            EXPECT_EQ(counters->done_bytes.load(), body.size()) << c.label;
        } else {
            ASSERT_FALSE(done) << c.label;
            EXPECT_EQ(done.error(), AppError::integrity("a.bin does not match its expected hash")) << c.label;
            EXPECT_EQ(counters->done_bytes.load(), 0u) << c.label;
        }
    }
}

// Attempts count from 1 and the pause doubles: 500, 1000, 2000 ms. No value means no further try,
// so a file gets four attempts at most; 0 is not an attempt and has no pause either.
TEST_F(DownloadPoolTest, RetryPauses) {
    const std::optional<std::chrono::milliseconds> expected[] = {std::nullopt, 500ms, 1000ms, 2000ms, std::nullopt};
    for (unsigned attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(retry_pause(attempt), expected[attempt]) << attempt;
}

// A 404 is retried like a passing fault. Four requests with 500 + 1000 + 2000 ms between them give
// the lower bound of 3500 ms below, which is also why this test is slow.
TEST_F(DownloadPoolTest, NotFoundFourTimesFailsAfterThePauses) {
    server->route("GET", "/files/a.bin", TestResponse::text("", 404));
    const auto started = std::chrono::steady_clock::now();
    auto failed = run({item("a.bin", body)});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Network);
    EXPECT_EQ(failed.error().detail, "download failed (404 Not Found)");
    EXPECT_EQ(requests_for("a.bin").size(), 4u);
    EXPECT_GE(took, 3500ms);  // the three pauses were waited, not skipped
    EXPECT_FALSE(std::filesystem::exists(dir / "out/a.bin"));
}

TEST_F(DownloadPoolTest, AStalledTransferEndsAndIsRetried) {
    // Must be set before `run`, which copies it into the context. It is far below the server's 10
    // s silence, so it is the limit that ends the first attempt.
    stall_limit = 300ms;
    TestResponse stalled = answer(body);
    stalled.stall = 10s;
    server->route_sequence("GET", "/files/a.bin", {stalled, answer(body)});
    ASSERT_TRUE(run({item("a.bin", body)}));
    EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body);
    EXPECT_EQ(requests_for("a.bin").size(), 2u);
}

TEST_F(DownloadPoolTest, CancelDuringATransferKeepsThePartForTheNextInstall) {
    TestResponse slow = answer(body);
    slow.drip = testing::DripSpec{16 * 1024, 50ms};
    server->route_sequence("GET", "/files/a.bin", {slow});
    // Cancels once 32 KiB are counted, so that the pass is stopped with a part file worth keeping
    // and most of the body still to come.
    std::thread canceller([&] {
        while (counters->done_bytes.load() < 32 * 1024) std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    auto cancelled = run({item("a.bin", body)});
    // Joined before the first assertion: a failing ASSERT returns from the test, and a thread
    // still joinable at that point would terminate the whole program.
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    const auto kept = testing::read_file(dir / "out/a.bin.part");
    ASSERT_GE(kept.size(), 32u * 1024);
    // Shows that the cancel came in the middle of the transfer. A complete part file would need no
    // request, and the check of the range at the end would have nothing to look at.
    ASSERT_LT(kept.size(), body.size());
    // The kept bytes must be an exact beginning of the file, as the next install appends to them
    // without fetching them again.
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/a.bin"));

    // The next install asks only for the rest.
    cancel = false;
    counters = std::make_shared<ProgressCounters>();
    server->clear_requests();
    server->route("GET", "/files/a.bin", [&](const RecordedRequest& r) { return ranged_answer(body, r); });
    ASSERT_TRUE(run({item("a.bin", body)}));
    EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body);
    EXPECT_EQ(requests_for("a.bin").at(0).header("Range"), fmt::format("bytes={}-", kept.size()));
}

TEST_F(DownloadPoolTest, CancelWakesATransferThatWaits) {
    // Far longer than the task deadline: only the cancel can end this pass in time.
    TestResponse stalled = answer(body);
    stalled.stall = 60s;
    server->route("GET", "/files/a.bin", stalled);
    // Waits until the server has the request, so the cancel meets a transfer that is already
    // waiting for its answer and not one that has yet to begin.
    std::thread canceller([&] {
        while (server->requests().empty()) std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    auto cancelled = run({item("a.bin", body)});
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
}

// The server is ready to answer, so the empty request list shows that the flag is looked at before
// the first request goes out.
TEST_F(DownloadPoolTest, CancelBeforeAnyAttempt) {
    server->serve_bytes("/files/a.bin", body);
    cancel = true;
    auto cancelled = run({item("a.bin", body)});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_TRUE(requests_for("a.bin").empty());
}

TEST_F(DownloadPoolTest, LimitZeroMovesOneFileAtATime) {
    std::vector<DownloadItem> items;
    for (int i = 0; i < 6; ++i) {
        const auto name = fmt::format("f{}.bin", i);
        const auto bytes = random_bytes(20'000, static_cast<unsigned>(i));
        server->serve_bytes("/files/" + name, bytes);
        items.push_back(item(name, bytes));
    }
    // A limit of 0 means neither "no limit" nor "no transfers": it is treated as 1, and all six
    // files still arrive.
    ASSERT_TRUE(run(items, 0));
    // One transfer at a time reuses one connection throughout.
    EXPECT_EQ(server->connection_count(), 1u);
    EXPECT_EQ(counters->files_done.load(), 6u);
}

// Forcing a file to disk takes milliseconds on many disks; a pass of thousands of small files
// must not hold a transfer slot through each one.
TEST_F(DownloadPoolTest, TheNextTransferRunsWhileAProvenFileIsForcedToDisk) {
    const std::string first = random_bytes(10'000, 1);
    const std::string second = random_bytes(10'000, 2);
    server->serve_bytes("/files/first.bin", first);
    std::promise<void> second_asked;
    // A promise hands out its future once; the shared one can be waited on from the hook's thread.
    auto asked = second_asked.get_future().share();
    bool told = false;
    server->route("GET", "/files/second.bin", [&](const RecordedRequest&) {
        // Setting a promise twice throws, so a repeated request for the same file must not reach
        // `set_value` again.
        if (!std::exchange(told, true)) second_asked.set_value();
        return answer(second);
    });
    std::atomic<bool> asked_during_sync = false;
    // Holds up the first file's sync until the second file is asked for. With a limit of 1 that
    // can happen only if the slot was given back before the sync. If it was not, the wait gives up
    // at half the task deadline, so the test fails on the flag instead of hanging.
    before_sync = [&](const std::filesystem::path& part) {
        if (part.filename() == "first.bin.part")
            asked_during_sync = asked.wait_for(testing::kTaskDeadline / 2) == std::future_status::ready;
    };
    ASSERT_TRUE(run({item("first.bin", first), item("second.bin", second)}, 1));
    EXPECT_TRUE(asked_during_sync);
    EXPECT_EQ(testing::read_file(dir / "out/first.bin"), first);
    EXPECT_EQ(testing::read_file(dir / "out/second.bin"), second);
}

// With a limit of 2, the slow and the bad file take both slots and the third has to wait. When the
// bad one fails, the slow transfer is stopped with its part file kept for a later resume, the
// waiting file is never asked for, and the error reported is the bad file's and not a cancel.
TEST_F(DownloadPoolTest, TheFirstFailureEndsThePass) {
    TestResponse slow = answer(body);
    slow.drip = testing::DripSpec{8 * 1024, 100ms};
    server->route("GET", "/files/slow.bin", slow);
    // Late enough that the slow file has begun.
    TestResponse bad = answer("corrupt");
    bad.stall = 300ms;
    server->route("GET", "/files/bad.bin", bad);
    const std::string never = random_bytes(10, 3);
    server->serve_bytes("/files/later.bin", never);
    auto failed = run({item("slow.bin", body), item("bad.bin", body), item("later.bin", never)}, 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail, "bad.bin does not match its expected hash");
    EXPECT_FALSE(std::filesystem::exists(dir / "out/slow.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/slow.bin.part"));
    EXPECT_TRUE(requests_for("later.bin").empty());
}

TEST_F(DownloadPoolTest, EmptyListsAndEmptyFiles) {
    ASSERT_TRUE(run({}));
    EXPECT_EQ(counters->files_total.load(), 0u);
    EXPECT_EQ(counters->total_bytes.load(), 0u);

    // A file of no bytes is placed as an empty file once its (empty) digest is proven.
    server->serve_bytes("/files/empty", "");
    // The counters are not replaced here: the empty pass before left them at zero, so one finished
    // file gives exactly 1.
    ASSERT_TRUE(run({item("empty", "", HashKind::Sha1)}));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/empty"));
    EXPECT_EQ(std::filesystem::file_size(dir / "out/empty"), 0u);
    EXPECT_EQ(counters->files_done.load(), 1u);
}

// A local source with the right content replaces the download entirely. It is proven against the
// expected hash like a download, so a wrong one costs a request but not the install.
TEST_F(DownloadPoolTest, LocalCopies) {
    server->serve_bytes("/files/a.bin", body);
    testing::write_file(dir / "other-build/a.bin", body);
    auto copied = item("a.bin", body);
    copied.local_source = dir / "other-build/a.bin";
    ASSERT_TRUE(run({copied}));
    EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body);
    EXPECT_TRUE(requests_for("a.bin").empty());

    // A local file that differs, or is missing, falls back to the download.
    for (const char* source : {"other-build/changed.bin", "other-build/missing.bin"}) {
        // The file placed before has the right content and would be accepted as it is, so neither
        // the local source nor the server would be tried.
        std::filesystem::remove(dir / "out/a.bin");
        if (std::string(source).ends_with("changed.bin")) testing::write_file(dir / source, "changed");
        auto fallback = item("a.bin", body);
        fallback.local_source = dir / source;
        ASSERT_TRUE(run({fallback})) << source;
        EXPECT_EQ(testing::read_file(dir / "out/a.bin"), body) << source;
    }
    // The requests are not cleared between rounds: none for the good copy, then one each for the
    // changed and the missing source.
    EXPECT_EQ(requests_for("a.bin").size(), 2u);
}

// Whatever the umask or the folder's default list would give it, every file placed is the user's
// alone: fetched whole, resumed from a part file, empty, or copied from a local file of any mode.
TEST_F(DownloadPoolTest, PlacedFilesAreTheUsersAloneWhateverTheFolderPassesOn) {
    std::filesystem::create_directories(dir / "out");
    // Not every system or file system lets the folder be prepared this way; the test is then
    // skipped with the reason, as it would prove nothing.
    if (auto why = testing::let_another_user_write_all_made_in(dir / "out")) GTEST_SKIP() << *why;
    const std::string other = random_bytes(1000, 8);
    server->serve_bytes("/files/whole.bin", body);
    server->serve_bytes("/files/resumed.bin", other);
    server->serve_bytes("/files/empty", "");
    // Set before the part file is written, so that one starts out with loose rights as well and
    // resuming it has to tighten them. With a mask of 000 nothing is filtered out, so the final
    // mode can't be owed to the umask.
    const testing::Umask open_to_all(000);
    testing::write_file(dir / "out/resumed.bin.part", other.substr(0, 100));
    testing::write_file(dir / "local/copied.bin", body);
    // A copy that took over its source's mode would show up as 0777 instead of 0644.
    std::filesystem::permissions(dir / "local/copied.bin", std::filesystem::perms(0777));
    auto copied = item("copied.bin", body);
    copied.local_source = dir / "local/copied.bin";

    ASSERT_TRUE(run({item("whole.bin", body), item("resumed.bin", other), item("empty", "", HashKind::Sha1), copied}));
    for (const char* name : {"whole.bin", "resumed.bin", "empty", "copied.bin"}) {
        const auto placed = dir / "out" / name;
        struct stat st {};
        ASSERT_EQ(::stat(placed.c_str(), &st), 0) << name;
        // The mask of 07777 also covers the set-user, set-group and sticky bits, so none of those
        // may be left on the file either.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
        // A folder can pass its own group on to the files made in it; the placed file must have
        // the group of this process.
        EXPECT_EQ(st.st_gid, ::getegid()) << name;
        EXPECT_FALSE(testing::has_acl_entries(placed)) << name;
    }
}

}  // namespace
}  // namespace vorn
