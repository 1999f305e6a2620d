// The whole install of one profile in the install benchmark: the maker's signed release manifest,
// the client build, the vanilla files, the unpacked resources, the Java runtime and the server jar,
// all from the loopback mirror that bench/install_bench.py serves. The product's checks stay as
// they are: the manifest is verified against the key given here, the account's ownership of the
// game is asked of the mirror standing in for Minecraft services.
//
// usage: profile_install_runner sign <payload file> <envelope file>
//          signs the payload with a key made for this call; prints the public key (base64)
//        profile_install_runner install <mirror base url> <data folder> <release public key>
//          prints one JSON line with the second at which each phase began; exits 1 when the
//          install failed or left out the runtime or the server jar

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/settings.h"
#include "fsutil/time.h"
#include "installer/install_pipeline.h"
#include "microsoft/account_store.h"
#include "microsoft/token_cache.h"
#include "runtime/runtime.h"
#include "support/memory_credential_store.h"
#include "support/recording_shell.h"
#include "support/release_signer.h"

namespace {

using namespace vorn;
namespace fs = std::filesystem;

constexpr std::string_view kChannel = "stable";
constexpr std::string_view kProfileId = "bench";
constexpr std::string_view kAccountUuid = "069a79f444e94726a5befca90e38aaf5";
constexpr unsigned kConcurrentDownloads = 8;
constexpr std::uint64_t kTokenLifetimeSeconds = 86'400;

// Minecraft services answer the ownership check over HTTPS only, and a release build trusts no
// test authority; the mirror is plain HTTP on loopback, so requests to it alone may use it.
class LoopbackMirrorHttp final : public HttpClient {
public:
    LoopbackMirrorHttp(std::shared_ptr<HttpClient> inner, std::string origin)
        : inner_(std::move(inner)), origin_(std::move(origin)) {}

    boost::asio::awaitable<HttpResult> send(HttpRequest&& request) override {
        if (same_origin(request.url, origin_)) request.allow_plain_http = true;
        co_return co_await inner_->send(std::move(request));
    }

private:
    std::shared_ptr<HttpClient> inner_;
    std::string origin_;
};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// When each phase's first progress event came, in seconds from the runner's start (its setup takes
// milliseconds).
class PhaseClock {
public:
    void note(std::string_view phase) {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::lock_guard guard(lock_);
        if (starts_.empty() || starts_.back().first != phase) starts_.emplace_back(std::string(phase), at);
    }

    Json to_json() const {
        std::lock_guard guard(lock_);
        Json out = Json::array();
        for (const auto& [phase, at] : starts_) out.push_back(Json::array({phase, std::round(at * 1000) / 1000}));
        return out;
    }

private:
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, double>> starts_;
};

int sign(const fs::path& payload_file, const fs::path& envelope_file) {
    const std::string payload = read_text(payload_file);
    if (payload.empty()) {
        std::fprintf(stderr, "nothing to sign in %s\n", payload_file.c_str());
        return 1;
    }
    vorn::testing::ReleaseSigner signer;
    if (!write_text(envelope_file, signer.envelope(payload))) return 1;
    std::printf("%s\n", signer.public_key_base64().c_str());
    return 0;
}

boost::asio::awaitable<void> install(std::shared_ptr<AppState> st, std::promise<Result<InstalledBuild>> done) {
    auto pending = install_for_profile(*st, std::string(kProfileId), std::string(kChannel), std::nullopt, false);
    done.set_value(co_await std::move(pending));
}

int run_install(const std::string& base, const fs::path& data, const std::string& public_key) {
    // These outlive the runtime: the install's last steps may still run while the result is read.
    vorn::testing::MemoryCredentialStore credentials;
    vorn::testing::RecordingShell shell;
    PhaseClock phases;
    shell.on_emit = [&phases](std::string_view, const OrderedJson& payload) {
        phases.note(payload.at("phase").get<std::string>());
    };
    Runtime runtime;
    auto st = std::make_shared<AppState>();
    auto api = build_api_client(runtime.executor(), nullptr, base + "/v1", false);
    if (!api) {
        std::fprintf(stderr, "%s\n", app_error_message(api.error()).c_str());
        return 1;
    }
    st->api = std::move(*api);
    st->api->http = std::make_shared<LoopbackMirrorHttp>(st->api->http, base);
    st->api->credentials = &credentials;
    st->api->hosts.minecraft_services = base;
    st->api->hosts.mojang_meta = base;
    st->api->hosts.mojang_launcher_meta = base;
    st->api->hosts.mojang_resources = base + "/objects";
    st->env.release_pubkey = public_key;
    st->executor = runtime.executor();
    st->shell = &shell;

    st->paths.data_dir = data;
    st->paths.builds_dir = data / "builds";
    st->paths.versions_dir = data / "shared" / "versions";
    st->paths.assets_dir = data / "shared" / "assets";
    std::error_code ec;
    fs::create_directories(data, ec);
    const fs::path accounts = data / "accounts.json";
    const fs::path settings = data / "settings.json";
    if (ec || !write_text(accounts, fmt::format(R"([{{"uuid":"{}","name":"Bench","mock":false}}])", kAccountUuid)) ||
        !write_text(settings, fmt::format(R"({{"selected_account":"{}","concurrent_downloads":{}}})", kAccountUuid,
                                          kConcurrentDownloads))) {
        std::fprintf(stderr, "cannot write the account files into %s\n", data.c_str());
        return 1;
    }
    st->accounts = AccountStore::load(accounts);
    st->settings = std::make_unique<SettingsStore>(settings, load_settings_file(settings));
    // A Minecraft token that is still valid: the install asks only for the profile with it.
    if (!store_account_tokens(&credentials, kAccountUuid, "bench-refresh",
                              McToken{"bench-minecraft-token", unix_now() + kTokenLifetimeSeconds})) {
        return 1;
    }

    std::promise<Result<InstalledBuild>> done;
    auto outcome = done.get_future();
    runtime.spawn(install(st, std::move(done)));
    const auto result = outcome.get();
    const bool complete = result && result->java && result->server_jar;
    const Json line = {{"ok", result.has_value()},
                       {"error", result ? "" : app_error_message(result.error())},
                       {"java", result && result->java.has_value()},
                       {"server_jar", result && result->server_jar.has_value()},
                       {"events", shell.events().size()},
                       {"phases", phases.to_json()}};
    std::printf("%s\n", line.dump().c_str());
    return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sign" && argc == 4) return sign(argv[2], argv[3]);
    if (mode == "install" && argc == 5) return run_install(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: %s sign <payload file> <envelope file>\n"
                 "       %s install <mirror base url> <data folder> <release public key>\n",
                 argv[0], argv[0]);
    return 2;
}
