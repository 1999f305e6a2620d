/*
 * Reports on a release channel by joining what is installed locally with what the channel
 * publishes, either as one status or as a row per Minecraft version. Both coroutines take the same
 * path: in mock mode they answer from the fixtures, otherwise they fetch the signed manifest,
 * verify it, and only then let the client build selection read it. An unreachable service or a 404
 * becomes an ordinary answer with nothing published, while other fetch failures and a failed
 * verification go back to the caller as errors.
 */
#include "installer/channel_status.h"

#include <algorithm>

#include "api/api_client.h"
#include "api/mock/mock_backend.h"
#include "app/app_config.h"
#include "app/app_state.h"
#include "fsutil/loose_version.h"
#include "installer/client_build.h"
#include "installer/installed_index.h"
#include "installer/release_manifest.h"

namespace vorn {

namespace {

namespace asio = boost::asio;

constexpr std::uint16_t kNoSuchChannelStatus = 404;

// The mock backend's published build of a channel, from the fixtures.
struct MockRelease {
    // Each field is filled on its own, so a fixture that lacks one, or holds it with the wrong
    // type, still supplies the others.
    std::optional<std::string> version;
    std::optional<std::string> minecraft;
    std::optional<std::uint64_t> size;
};

// Walks fixtures, "release", then the channel name; a level that is missing or not an object ends
// the walk with all fields empty.
MockRelease mock_release(std::string_view channel) {
    MockRelease out;
    const Json& fixtures = load_fixtures();
    if (!fixtures.is_object()) return out;
    const auto release = fixtures.find("release");
    if (release == fixtures.end() || !release->is_object()) return out;
    const auto entry = release->find(std::string(channel));
    if (entry == release->end() || !entry->is_object()) return out;
    if (auto v = entry->find("version"); v != entry->end() && v->is_string()) out.version = v->get<std::string>();
    if (auto m = entry->find("minecraft"); m != entry->end() && m->is_string()) out.minecraft = m->get<std::string>();
    if (auto s = entry->find("size"); s != entry->end() && s->is_number_integer()) {
        // Signed and unsigned integers both get here. A signed one is cast only when it is not
        // negative, since -1 would turn into 18446744073709551615.
        if (s->is_number_unsigned()) {
            out.size = s->get<std::uint64_t>();
        } else if (s->get<std::int64_t>() >= 0) {
            out.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
        }
    }
    return out;
}

// Sums the published sizes: files of 100, 250 and 50 bytes give 400, and a build without files
// gives 0.
std::uint64_t download_size(const ClientBuild& build) {
    std::uint64_t total = 0;
    for (const auto& file : build.files) total += file.size;  // wraps on overflow, as unsigned does
    return total;
}

// The answer when no build is published (or the service cannot say which).
ChannelStatus without_latest(std::string channel, const std::optional<InstalledBuild>& installed, bool offline) {
    ChannelStatus out;
    out.channel = std::move(channel);
    // With nothing published to describe, the Minecraft version comes from the installed build.
    // The latest version and size stay empty and update_available stays false.
    if (installed) {
        out.installed_version = installed->version;
        out.minecraft_version = installed->minecraft_version;
    }
    out.offline = offline;
    return out;
}

}  // namespace

Result<void> check_release_channel(std::string_view channel) {
    if (channel == "stable" || channel == "beta") return {};
    return fail(AppError::invalid("Unknown channel"));
}

asio::awaitable<Result<ChannelStatus>> channel_status(AppState& st, std::string channel,
                                                      std::optional<std::string> minecraft_version) {
    // Looked up ahead of the fetch because the answers for an unreachable service and for an empty
    // channel need it too.
    const auto installed = find_installed_build(st, build_key(channel, minecraft_version));

    if (st.api->mock_mode.load()) {
        const MockRelease release = mock_release(channel);
        ChannelStatus out;
        out.channel = channel;
        out.latest_version = release.version;
        if (installed) out.installed_version = installed->version;
        out.minecraft_version = release.minecraft;
        out.download_size = release.size;
        out.update_available = !installed || installed->version != release.version;
        co_return out;
    }

    auto fetching = fetch_signed_manifest(*st.api, channel);
    auto signed_manifest = co_await std::move(fetching);
    if (!signed_manifest) {
        const AppError& e = signed_manifest.error();
        // Only a network failure counts as offline; a 404 means the service did answer, so that
        // flag stays false.
        if (e.kind == ErrorKind::Network) co_return without_latest(channel, installed, true);
        if (e.kind == ErrorKind::Api && e.status == kNoSuchChannelStatus) co_return without_latest(channel, installed, false);
        co_return fail(e);
    }
    // A manifest that fails verification is an error, not an empty channel, and none of its
    // releases are looked at.
    auto manifest = verify_release_manifest(*signed_manifest, st.env.release_pubkey, channel);
    if (!manifest) co_return fail(manifest.error());
    auto build = choose_client_build(*manifest, kTargetOs, kTargetArch, minecraft_version);
    if (!build) {
        // NotFound means the manifest has no build for this platform or the requested Minecraft
        // version. Other errors concern a build that was chosen but is unusable, so they are
        // passed on.
        if (build.error().kind == ErrorKind::NotFound) co_return without_latest(channel, installed, false);
        co_return fail(build.error());
    }

    ChannelStatus out;
    out.channel = channel;
    out.latest_version = build->version;
    if (installed) out.installed_version = installed->version;
    out.minecraft_version = build->minecraft_version;
    out.download_size = download_size(*build);
    // Tests for a difference, not for a higher version: with 1.3.0 installed and 1.2.9 published
    // this is true, as it is when nothing is installed.
    out.update_available = !installed || installed->version != build->version;
    co_return out;
}

asio::awaitable<Result<std::vector<VersionRow>>> game_versions(AppState& st, std::string channel) {
    if (auto checked = check_release_channel(channel); !checked) co_return fail(checked.error());
    std::vector<VersionRow> rows;

    if (st.api->mock_mode.load()) {
        const MockRelease release = mock_release(channel);
        // A row needs both versions, so mock mode yields one row or none; an absent size is shown
        // as 0.
        if (release.version && release.minecraft) {
            rows.push_back(VersionRow{.minecraft_version = *release.minecraft,
                                      .version = *release.version,
                                      .download_size = release.size.value_or(0),
                                      .installed_version = installed_build_version(st, channel, release.minecraft)});
        }
        co_return rows;
    }

    auto fetching = fetch_signed_manifest(*st.api, channel);
    auto signed_manifest = co_await std::move(fetching);
    if (!signed_manifest) {
        const AppError& e = signed_manifest.error();
        // Rows have no offline flag, so an unreachable service and an unpublished channel both
        // give an empty list.
        if (e.kind == ErrorKind::Network || (e.kind == ErrorKind::Api && e.status == kNoSuchChannelStatus)) co_return rows;
        co_return fail(e);
    }
    auto manifest = verify_release_manifest(*signed_manifest, st.env.release_pubkey, channel);
    if (!manifest) co_return fail(manifest.error());

    auto versions = client_build_versions(*manifest, kTargetOs, kTargetArch);
    // std::unique drops only neighbouring repeats, hence the sort first. This is plain text order;
    // the order shown is set further down.
    std::ranges::sort(versions);
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    std::vector<ClientBuild> builds;
    for (const auto& minecraft : versions) {
        // A version whose best build is unusable is left out, so one bad release does not cost the
        // caller the other rows.
        if (auto build = choose_client_build(*manifest, kTargetOs, kTargetArch, minecraft)) builds.push_back(std::move(*build));
    }
    // Being stable, this leaves versions that compare equal but are spelled differently in the
    // text order from above.
    std::ranges::stable_sort(builds, [](const ClientBuild& a, const ClientBuild& b) {
        return compare_loose_versions(parse_loose_version(a.minecraft_version), parse_loose_version(b.minecraft_version)) ==
               std::strong_ordering::greater;
    });
    for (const auto& build : builds) {
        // The installed version is looked up for each row's own Minecraft version, so rows of one
        // channel can differ in it.
        rows.push_back(VersionRow{.minecraft_version = build.minecraft_version,
                                  .version = build.version,
                                  .download_size = download_size(build),
                                  .installed_version = installed_build_version(st, channel, build.minecraft_version)});
    }
    co_return rows;
}

}  // namespace vorn
