// Our side of the install benchmark: the vanilla plan of one Minecraft version and the download
// pool, against a loopback mirror of Mojang's hosts. bench/install_bench.py runs it beside the
// peer installer and the curl floor and measures all three the same way.
//
// usage: vanilla_install_runner <mirror base url> <data folder> <minecraft version> [options]
//   --verify          hash every file already in place, as "Verify game files" does, instead of
//                     taking an asset object of the right size as it stands
//   --cancel-at-half  cancel the pass once half of its bytes are in
//   --ca-file FILE    trust this certificate authority besides the system's (only in a build with
//                     the test hooks, see bench/README.md)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "installer/download_pool.h"
#include "installer/vanilla_files.h"
#include "runtime/runtime.h"

namespace {

using namespace vorn;

constexpr unsigned kConcurrentDownloads = 8;

struct Options {
    std::string base;
    std::filesystem::path data;
    std::string version;
    bool verify = false;
    bool cancel_at_half = false;
    std::string ca_file;
};

boost::asio::awaitable<void> install(MojangSource source, DataPaths paths, std::string version, bool verify,
                                     std::shared_ptr<ProgressCounters> counters, const std::atomic<bool>& cancel,
                                     std::promise<Result<void>> done) {
    auto plan = co_await prepare_vanilla_files(source, paths, std::move(version));
    if (!plan) {
        done.set_value(fail(plan.error()));
        co_return;
    }
    // The plan takes an asset object of the right size as it stands; a verify proves every file.
    if (verify) trust_no_existing_file(plan->items);
    DownloadContext ctx{source.http, source.blocking, counters, cancel};
    ctx.allow_plain_http = true;
    done.set_value(co_await download_all(std::move(plan->items), ctx, kConcurrentDownloads));
}

std::optional<Options> parse(int argc, char** argv) {
    if (argc < 4) return std::nullopt;
    Options options;
    options.base = argv[1];
    options.data = argv[2];
    options.version = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--cancel-at-half") {
            options.cancel_at_half = true;
        } else if (arg == "--ca-file" && i + 1 < argc) {
            options.ca_file = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s <mirror base url> <data folder> <minecraft version> [--verify] [--cancel-at-half] "
                     "[--ca-file FILE]\n",
                     argv[0]);
        return 2;
    }

    Runtime runtime;
    HttpClientOptions http_options;
    http_options.default_user_agent = "vorn-install-bench";
    if (!options->ca_file.empty()) {
#ifdef VORN_TEST_HOOKS
        http_options.test_ca_file = options->ca_file;
#else
        std::fprintf(stderr, "--ca-file needs a build with the test hooks (cmake --preset bench-tls)\n");
        return 2;
#endif
    }
    auto http = HttpClient::create(runtime.executor(), std::move(http_options));
    if (!http) {
        std::fprintf(stderr, "%s\n", app_error_message(http.error()).c_str());
        return 1;
    }
    DataPaths paths;
    paths.data_dir = options->data;
    paths.versions_dir = options->data / "shared/versions";
    paths.assets_dir = options->data / "shared/assets";
    MojangSource source{**http, runtime.blocking(), ServiceHosts{}};
    source.hosts.mojang_meta = options->base;
    source.hosts.mojang_resources = options->base + "/objects";
    source.allow_plain_http = true;

    auto counters = std::make_shared<ProgressCounters>();
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread canceller;
    if (options->cancel_at_half) {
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
    runtime.spawn(install(source, paths, options->version, options->verify, counters, cancel, std::move(done)));
    const auto result = outcome.get();
    finished = true;
    if (canceller.joinable()) canceller.join();
    std::printf("%s\n", fmt::format(R"({{"ok":{},"error":"{}","done_bytes":{},"files_done":{}}})", result.has_value(),
                                    result ? "" : app_error_message(result.error()), counters->done_bytes.load(),
                                    counters->files_done.load())
                            .c_str());
    return result || options->cancel_at_half ? 0 : 1;
}
