// Our side of the install benchmark: the vanilla plan of one Minecraft version and the download
// pool, against a loopback mirror of Mojang's hosts. bench/install_bench.py runs it beside the
// peer installer and the curl floor and measures all three the same way.
//
// usage: vanilla_install_runner <mirror base url> <data folder> <minecraft version> [--cancel-at-half]

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "installer/download_pool.h"
#include "installer/vanilla_files.h"
#include "runtime/runtime.h"

namespace {

using namespace vorn;

constexpr unsigned kConcurrentDownloads = 8;

boost::asio::awaitable<void> install(MojangSource source, DataPaths paths, std::string version,
                                     std::shared_ptr<ProgressCounters> counters, const std::atomic<bool>& cancel,
                                     std::promise<Result<void>> done) {
    auto plan = co_await prepare_vanilla_files(source, paths, std::move(version));
    if (!plan) {
        done.set_value(fail(plan.error()));
        co_return;
    }
    DownloadContext ctx{source.http, source.blocking, counters, cancel};
    ctx.allow_plain_http = true;
    done.set_value(co_await download_all(std::move(plan->items), ctx, kConcurrentDownloads));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <mirror base url> <data folder> <minecraft version> [--cancel-at-half]\n",
                     argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const std::filesystem::path data = argv[2];
    const bool cancel_at_half = argc > 4 && std::string(argv[4]) == "--cancel-at-half";

    Runtime runtime;
    HttpClientOptions options;
    options.default_user_agent = "vorn-install-bench";
    auto http = HttpClient::create(runtime.executor(), std::move(options));
    if (!http) return 1;
    DataPaths paths;
    paths.data_dir = data;
    paths.versions_dir = data / "shared/versions";
    paths.assets_dir = data / "shared/assets";
    MojangSource source{**http, runtime.blocking(), ServiceHosts{}};
    source.hosts.mojang_meta = base;
    source.hosts.mojang_resources = base + "/objects";
    source.allow_plain_http = true;

    auto counters = std::make_shared<ProgressCounters>();
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread canceller;
    if (cancel_at_half) {
        canceller = std::thread([&] {
            while (!finished) {
                const auto total = counters->total_bytes.load();
                if (total > 0 && counters->done_bytes.load() >= total / 2) {
                    cancel = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    std::promise<Result<void>> done;
    auto outcome = done.get_future();
    runtime.spawn(install(source, paths, argv[3], counters, cancel, std::move(done)));
    const auto result = outcome.get();
    finished = true;
    if (canceller.joinable()) canceller.join();
    std::printf("%s\n", fmt::format(R"({{"ok":{},"error":"{}","done_bytes":{},"files_done":{}}})", result.has_value(),
                                    result ? "" : app_error_message(result.error()), counters->done_bytes.load(),
                                    counters->files_done.load())
                            .c_str());
    return result || cancel_at_half ? 0 : 1;
}
