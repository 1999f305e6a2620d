#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "installer/installed_index.h"
#include "json/json_record.h"

namespace vorn {

struct ApiClient;

// The service's envelope: the payload text and the Ed25519 signature over its decoded bytes.
struct SignedManifest {
    std::string payload;
    std::optional<std::string> signature;
    std::optional<std::string> key_id;
};

template <>
struct JsonRecord<SignedManifest> {
    static constexpr std::string_view name = "SignedManifest";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("payload", &SignedManifest::payload),
                                                   optional("signature", &SignedManifest::signature),
                                                   optional("key_id", &SignedManifest::key_id));
};

// One published build of a channel.
struct ManifestRelease {
    std::string product;
    std::string target;
    std::string arch;
    std::string version;
    std::optional<std::string> minecraft_version;
    std::optional<std::string> pub_date;
    std::optional<std::string> notes;
    std::optional<std::string> signature;
    std::vector<ManifestFile> files;
};

template <>
struct JsonRecord<ManifestRelease> {
    static constexpr std::string_view name = "ManifestRelease";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        required("product", &ManifestRelease::product), required("target", &ManifestRelease::target),
        required("arch", &ManifestRelease::arch), required("version", &ManifestRelease::version),
        optional("minecraft_version", &ManifestRelease::minecraft_version),
        optional("pub_date", &ManifestRelease::pub_date), optional("notes", &ManifestRelease::notes),
        optional("signature", &ManifestRelease::signature), defaulted("files", &ManifestRelease::files));
};

// The signed payload: every build the channel publishes, in the service's order.
struct ReleaseManifest {
    std::uint32_t schema = 0;
    std::string channel;
    std::optional<std::string> generated_at;
    std::vector<ManifestRelease> releases;
};

template <>
struct JsonRecord<ReleaseManifest> {
    static constexpr std::string_view name = "ReleaseManifest";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        defaulted("schema", &ReleaseManifest::schema), required("channel", &ReleaseManifest::channel),
        optional("generated_at", &ReleaseManifest::generated_at), defaulted("releases", &ReleaseManifest::releases));
};

// GET /releases/{channel}/manifest without the session. Failures of the request come back as the
// service client made them, so that callers can tell "offline" and "no such channel" apart.
boost::asio::awaitable<Result<SignedManifest>> fetch_signed_manifest(ApiClient& client, std::string channel);

// Checks the signature with the release key, only then reads the payload, and takes it only for
// the channel it was asked for: one channel's signed manifest served in place of another's fails
// like a bad signature.
Result<ReleaseManifest> verify_release_manifest(const SignedManifest& signed_manifest,
                                                const std::optional<std::string>& release_key,
                                                std::string_view channel);

}  // namespace vorn
