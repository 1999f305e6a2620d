/*
 * Turns the configured key and a release's signature from base64 text into structs, and checks
 * data against them with libsodium. Both parsers decode twice: the outer base64 wraps a small text
 * file, and single lines of that file are base64 again, holding an algorithm tag, a key id and
 * then the key or signature bytes. Parsing checks only shape and lengths, so a parsed trusted
 * comment proves nothing until verify_minisign has succeeded for the same signature.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Ends in a blank, unlike the prefix above, because its length is what gets cut off to reach the
// signed comment text.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPrehashBytes = 64;  // BLAKE2b-512

// Standard base64 with padding; line breaks and surrounding blanks are tolerated.
MinisignResult<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::string_view what) {
    // Four characters give three bytes; the extra 3 covers the remainder lost in the division and
    // keeps the buffer non-empty. Ten characters get 2 * 3 + 3 = 9 bytes.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With a null end pointer libsodium fails unless it consumed the whole text, so trailing junk
    // is an error and not a silent cut.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::unexpected(fmt::format("the {} is not valid base64", what));
    }
    out.resize(length);
    return out;
}

// The returned views point into `text`, so the caller's string must outlive them. A final newline
// adds no line: "a\n" gives one line, "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // npos + 1 wraps to 0, so without this break the last line would be pushed forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ensure_sodium() {
    // Runs once, even with several threads calling. sodium_init returns 1 when the library is
    // already initialised, hence >= 0 and not == 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string text;
    // Walks from the last byte to the first because the id is stored little-endian: bytes 01 02
    // ... 08 print as 0807060504030201.
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
}

MinisignResult<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
    auto decoded = decode_base64(base64_text, "update public key");
    if (!decoded) return std::unexpected(decoded.error());
    std::string text(decoded->begin(), decoded->end());

    // The key line is the one that is not a comment; a bare key line alone is accepted as well.
    std::string_view key_line;
    for (auto line : split_lines(text)) {
        if (line.empty() || line.starts_with(kUntrustedPrefix)) continue;
        // A second key line is refused, since nothing here could tell which one is meant.
        if (!key_line.empty()) return std::unexpected(std::string("the update public key has more than one key line"));
        key_line = line;
    }
    if (key_line.empty()) return std::unexpected(std::string("the update public key has no key line"));

    auto raw = decode_base64(key_line, "update public key line");
    if (!raw) return std::unexpected(raw.error());
    // 2 + 8 + 32 = 42 bytes. The length is tested first, so the tag view and the copies below stay
    // inside the buffer.
    if (raw->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
        std::string_view(reinterpret_cast<const char*>(raw->data()), kAlgorithmBytes) != kLegacyAlgorithm) {
        return std::unexpected(std::string("the update public key is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    std::copy_n(raw->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
    std::copy_n(raw->begin() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

MinisignResult<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
    auto decoded = decode_base64(base64_text, "signature");
    if (!decoded) return std::unexpected(decoded.error());
    std::string text(decoded->begin(), decoded->end());

    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Exactly four lines: untrusted comment, signature, trusted comment, global signature. The
    // count comes first so that the indexing is valid.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(std::string("the signature is not a minisign signature"));
    }

    auto raw = decode_base64(lines[1], "signature line");
    if (!raw) return std::unexpected(raw.error());
    // 2 + 8 + 64 = 74 bytes.
    if (raw->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES) {
        return std::unexpected(std::string("the signature line has the wrong length"));
    }
    MinisignSignature sig;
    std::string_view algorithm(reinterpret_cast<const char*>(raw->data()), kAlgorithmBytes);
    if (algorithm == kPrehashedAlgorithm) {
        sig.prehashed = true;
    } else if (algorithm != kLegacyAlgorithm) {
        return std::unexpected(fmt::format("unsupported signature algorithm `{}`", algorithm));
    }
    std::copy_n(raw->begin() + kAlgorithmBytes, kKeyIdBytes, sig.key_id.begin());
    std::copy_n(raw->begin() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_BYTES, sig.signature.begin());

    // Kept without trimming, because the global signature is computed over these very bytes.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

    auto global = decode_base64(lines[3], "global signature");
    if (!global) return std::unexpected(global.error());
    if (global->size() != crypto_sign_BYTES) return std::unexpected(std::string("the global signature has the wrong length"));
    std::copy(global->begin(), global->end(), sig.global_signature.begin());
    return sig;
}

MinisignResult<void> verify_minisign(std::string_view data, const MinisignSignature& signature,
                                     const MinisignPublicKey& key) {
    if (!ensure_sodium()) return std::unexpected(std::string("the signature library could not start"));
    // The id is only a label, not proof. Comparing it first gives an error that names both keys,
    // where the signature check could only report a mismatch.
    if (signature.key_id != key.key_id) {
        return std::unexpected(fmt::format("the package was signed with key {}, not with the launcher's key {}",
                                           minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id)));
    }

    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_size = data.size();
    // Declared outside the branch because `message` points into it until the check below is done.
    std::array<unsigned char, kPrehashBytes> digest{};
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
        message = digest.data();
        message_size = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0) {
        return std::unexpected(std::string("the package does not match its signature"));
    }

    // The trusted comment is only trusted once the global signature covers it together with the
    // data's signature; otherwise anyone could rewrite it.
    std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
    // The signed bytes are the 64 signature bytes followed directly by the comment, so a
    // 20-character comment makes 84 bytes.
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(std::string("the signature's trusted comment does not match its global signature"));
    }
    return {};
}

}  // namespace vorn
