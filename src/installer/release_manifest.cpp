/*
 * Fetches a channel's manifest envelope from the service and, as a separate step, turns it into a
 * usable manifest. The fetch only decodes the envelope and checks no signature, so its result must
 * pass through the verification before any release in it is used. Verification needs no network:
 * it works on the envelope, the release key and the channel name.
 */
#include "installer/release_manifest.h"

#include <sodium.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "api/api_client.h"
#include "fsutil/unicode_text.h"

namespace vorn {

namespace {

constexpr std::string_view kManifestPath = "/releases/{}/manifest";
constexpr std::string_view kNoReleaseKey =
    "This build has no release signing key configured (VORN_RELEASE_PUBKEY).";
constexpr std::string_view kNotSigned = "the release manifest is not signed";
constexpr std::string_view kBadPublicKey = "bad release public key (expected base64 of 32 bytes)";
constexpr std::string_view kBadSignature = "malformed release manifest signature";
constexpr std::string_view kSignatureMismatch = "the release manifest signature does not match";

// Strict standard base64: padding required, no white space inside, unused bits zero.
std::optional<std::vector<unsigned char>> decode_exact_base64(std::string_view text, std::size_t expected_bytes) {
    // Four characters carry three bytes, and the extra three leave room for an unfinished last
    // group: 44 characters get 36 bytes, of which a 32-byte key fills 32.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character it can't use and still reports
    // success, so the end must be compared with the text's own. No characters are listed to be
    // skipped, which is what refuses inner white space.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != expected_bytes) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

bool sodium_ready() {
    // sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs
    // it once, and a failure then stays the answer for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

boost::asio::awaitable<Result<SignedManifest>> fetch_signed_manifest(ApiClient& client, std::string channel) {
    auto path = service_path(kManifestPath, {channel});
    if (!path) co_return fail(std::move(path.error()));
    ApiRequest request;
    request.method = HttpMethod::Get;
    request.path = std::move(*path);
    auto answer = co_await api_send(client, request);
    if (!answer) co_return fail(std::move(answer.error()));
    // An empty answer is the JSON null, which no envelope is.
    constexpr std::string_view kNullBody = "null";
    // The view points into the answer's own body, so the answer must outlive the decoding below.
    const std::string_view body =
        answer->status == 204 || answer->body.empty() ? kNullBody : std::string_view(answer->body);
    co_return decode_json_text<SignedManifest>(body);
}

Result<ReleaseManifest> verify_release_manifest(const SignedManifest& signed_manifest,
                                                const std::optional<std::string>& release_key,
                                                std::string_view channel) {
    if (!release_key) return fail(AppError::not_configured(std::string(kNoReleaseKey)));
    if (!signed_manifest.signature) return fail(AppError::integrity(std::string(kNotSigned)));
    // White space around the key, such as a final line break, is dropped first because the decoder
    // would refuse it. The same goes for the signature.
    const auto key = decode_exact_base64(trim_unicode(*release_key), crypto_sign_PUBLICKEYBYTES);
    if (!key) return fail(AppError::integrity(std::string(kBadPublicKey)));
    const auto signature = decode_exact_base64(trim_unicode(*signed_manifest.signature), crypto_sign_BYTES);
    if (!signature) return fail(AppError::integrity(std::string(kBadSignature)));
    if (!sodium_ready()) return fail(AppError::internal("the signature library could not start"));
    const auto& payload = signed_manifest.payload;
    // The signature covers the payload's exact bytes, so the text is checked as received; parsing
    // and writing it out again could change spacing or order and break the match.
    if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                    payload.size(), key->data()) != 0) {
        return fail(AppError::integrity(std::string(kSignatureMismatch)));
    }
    auto manifest = decode_json_text<ReleaseManifest>(payload);
    // A payload that does not decode skips this check and its own error is returned below. The
    // names must match exactly, letter case included.
    if (manifest && manifest->channel != channel) {
        return fail(AppError::integrity(
            fmt::format("the release manifest is for the channel {}, not {}", manifest->channel, channel)));
    }
    return manifest;
}

}  // namespace vorn
