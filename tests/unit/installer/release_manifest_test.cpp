// The signed release manifest: the signature checked with a key made for the test, in the order
// that decides which failure is reported, and the payload read only after it verified.

#include <gtest/gtest.h>

#include <sodium.h>

#include "installer/release_manifest.h"
#include "json/json_doc.h"

namespace vorn {
namespace {

// Signs small JSON payloads with freshly generated Ed25519 keys and feeds them, intact or damaged,
// to the manifest verifier. A SigningKey supplies both halves of a case, the base64 public key the
// verifier is configured with and a detached signature over the exact payload bytes. Tests of the
// envelope's JSON form go through verify_text, which decodes first and then verifies for the
// channel stable; the others build the envelope directly. Encoding goes through one helper that
// uses the padded standard alphabet and drops the terminating NUL libsodium counts in its encoded
// length.
std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// Each instance is a new random key pair, so two instances in one test stand for two unrelated
// signers. The arrays are zeroed by their member initializers before the constructor body fills
// them.
struct SigningKey {
    SigningKey() {
        // libsodium must be initialised before keys are made. It returns 1 when that already
        // happened, which is normal from the second key on, so only a negative result is a
        // failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key.data(), secret_key.data());
    }
    std::string public_base64() const { return base64(public_key.data(), public_key.size()); }
    std::string sign(std::string_view payload) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        // The length output may be null because a detached signature has a fixed size,
        // crypto_sign_BYTES.
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                             payload.size(), secret_key.data());
        return base64(signature.data(), signature.size());
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

constexpr std::string_view kPayload =
    R"({"schema":1,"channel":"stable","releases":[{"product":"client","target":"linux","arch":"x86_64",)"
    R"("version":"1.2.0","minecraft_version":"1.21.4","files":[{"path":"vorn","size":3,"sha256":"ab",)"
    R"("url":"https://cdn.example/vorn","executable":true}]}]})";

// An envelope that does not decode returns its own error and never reaches the verifier, so a
// caller sees either a reading failure or a verification failure through the same Result.
Result<ReleaseManifest> verify_text(std::string_view envelope, const std::optional<std::string>& key) {
    auto signed_manifest = decode_json_text<SignedManifest>(envelope);
    if (!signed_manifest) return fail(signed_manifest.error());
    return verify_release_manifest(*signed_manifest, key, "stable");
}

TEST(ReleaseManifest, AGoodSignatureGivesThePayload) {
    SigningKey key;
    auto manifest =
        verify_release_manifest({std::string(kPayload), key.sign(kPayload), "k1"}, key.public_base64(), "stable");
    ASSERT_TRUE(manifest) << app_error_message(manifest.error());
    EXPECT_EQ(manifest->channel, "stable");
    ASSERT_EQ(manifest->releases.size(), 1u);
    EXPECT_EQ(manifest->releases[0].minecraft_version, "1.21.4");
    ASSERT_EQ(manifest->releases[0].files.size(), 1u);
    EXPECT_TRUE(manifest->releases[0].files[0].executable);
}

TEST(ReleaseManifest, TheSignatureCoversTheDecodedPayloadText) {
    SigningKey key;
    const std::string payload = R"({"channel":"stable"})";
    // The same payload with a letter written as a Unicode escape and the slash escaped in the body.
    const std::string envelope = fmt::format(R"({{"payload":"{{\"ch\u0061nnel\":\"stable\"}}","signature":"{}"}})",
                                             key.sign(payload));
    auto manifest = verify_text(envelope, key.public_base64());
    ASSERT_TRUE(manifest) << app_error_message(manifest.error());
    EXPECT_TRUE(manifest->releases.empty());  // a missing list is an empty one

    // The array form of the envelope carries the same fields in order.
    const auto array_envelope = fmt::format(R"(["{{\"channel\":\"stable\"}}","{}",null])", key.sign(payload));
    EXPECT_TRUE(verify_text(array_envelope, key.public_base64()));
}

// Several cases are broken in two ways at once, and the error expected for them fixes the order of
// the checks: key configured, signature present, key well formed, signature well formed, signature
// matching.
TEST(ReleaseManifest, FailuresInTheirOrder) {
    SigningKey key;
    SigningKey other;
    const std::string good_signature = key.sign(kPayload);
    std::string tampered(kPayload);
    // Turns version 1.2.0 into 9.2.0. The text stays valid JSON of the same length, so only the
    // signature can tell the difference.
    tampered[tampered.find("1.2.0")] = '9';
    const std::string sig63 = base64(reinterpret_cast<const unsigned char*>(std::string(63, 'x').data()), 63);
    // 65 bytes encode to 88 characters, just as a proper 64-byte signature does, so the length of
    // the text alone cannot reject this one; the decoded size has to be checked.
    const std::string sig65 = base64(reinterpret_cast<const unsigned char*>(std::string(65, 'x').data()), 65);
    const std::string key31 = base64(key.public_key.data(), 31);
    // The first 40 characters hold 30 bytes and AAAA adds three zero bytes. The result has 44
    // characters, like a good key, but no padding.
    const std::string key33 = key.public_base64().substr(0, 40) + "AAAA";  // 33 bytes once decoded
    std::string unpadded_signature = good_signature;
    while (unpadded_signature.back() == '=') unpadded_signature.pop_back();
    std::string unpadded_key = key.public_base64();
    while (unpadded_key.back() == '=') unpadded_key.pop_back();
    // The last character of the key carries two unused bits; setting one is not canonical base64.
    std::string loose_bits_key = key.public_base64();
    // Index 42 is the last character before the single padding sign. Flipping its lowest ASCII bit
    // gives a neighbour with unused bits set: E (value 4) becomes D (3), and 0 (52) becomes 1
    // (53). A would become @, which is outside the alphabet, so it is replaced by B.
    loose_bits_key[42] = loose_bits_key[42] == 'A' ? 'B' : static_cast<char>(loose_bits_key[42] ^ 1);

    struct Case {
        const char* label;
        std::string payload;
        std::optional<std::string> signature;
        std::optional<std::string> key;
        ErrorKind kind;
        std::string detail;
    };
    const std::string not_configured = "This build has no release signing key configured (VORN_RELEASE_PUBKEY).";
    const std::string bad_key = "bad release public key (expected base64 of 32 bytes)";
    const std::string bad_signature = "malformed release manifest signature";
    const std::string mismatch = "the release manifest signature does not match";
    const std::string payload(kPayload);
    const Case cases[] = {
        {"no key and no signature", payload, std::nullopt, std::nullopt, ErrorKind::NotConfigured, not_configured},
        {"no key", payload, good_signature, std::nullopt, ErrorKind::NotConfigured, not_configured},
        {"no signature and a broken key", payload, std::nullopt, "%%%", ErrorKind::Integrity,
         "the release manifest is not signed"},
        {"a key that is not base64", payload, good_signature, "not base64!", ErrorKind::Integrity, bad_key},
        {"a key of 31 bytes", payload, good_signature, key31, ErrorKind::Integrity, bad_key},
        {"a key of 33 bytes", payload, good_signature, key33, ErrorKind::Integrity, bad_key},
        {"a key without its padding", payload, good_signature, unpadded_key, ErrorKind::Integrity, bad_key},
        {"a key with unused bits set", payload, good_signature, loose_bits_key, ErrorKind::Integrity, bad_key},
        {"a broken key and a broken signature", payload, "###", "###", ErrorKind::Integrity, bad_key},
        {"a signature of 63 bytes", payload, sig63, key.public_base64(), ErrorKind::Integrity, bad_signature},
        {"a signature of 65 bytes", payload, sig65, key.public_base64(), ErrorKind::Integrity, bad_signature},
        {"a signature without its padding", payload, unpadded_signature, key.public_base64(), ErrorKind::Integrity,
         bad_signature},
        {"a blank inside the signature", payload, good_signature.substr(0, 10) + " " + good_signature.substr(10),
         key.public_base64(), ErrorKind::Integrity, bad_signature},
        {"one byte of the payload changed", tampered, good_signature, key.public_base64(), ErrorKind::Integrity,
         mismatch},
        {"signed with another key", payload, other.sign(kPayload), key.public_base64(), ErrorKind::Integrity,
         mismatch},
    };
    for (const auto& c : cases) {
        auto result = verify_release_manifest({c.payload, c.signature, std::nullopt}, c.key, "stable");
        // Stops the test before error() is read from a result that holds a manifest.
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().kind, c.kind) << c.label;
        EXPECT_EQ(result.error().detail, c.detail) << c.label;
    }
}

// The signature is good in every call here, so a refusal comes from the channel alone. The
// comparison is exact: another letter case does not match, and an empty request is no wildcard,
// its message simply ending after "not ".
TEST(ReleaseManifest, AGenuineManifestCountsOnlyForItsOwnChannel) {
    SigningKey key;
    const std::string beta = R"({"schema":1,"channel":"beta","releases":[]})";
    const SignedManifest envelope{beta, key.sign(beta), std::nullopt};
    EXPECT_TRUE(verify_release_manifest(envelope, key.public_base64(), "beta"));
    for (const std::string_view asked : {"stable", "Beta", ""}) {
        auto result = verify_release_manifest(envelope, key.public_base64(), asked);
        ASSERT_FALSE(result) << asked;
        EXPECT_EQ(result.error().kind, ErrorKind::Integrity) << asked;
        EXPECT_EQ(result.error().detail, fmt::format("the release manifest is for the channel beta, not {}", asked));
    }
}

// Only the ends are trimmed, and Unicode spaces count as well as ASCII ones. A blank inside the
// signature stays an error, as FailuresInTheirOrder expects.
TEST(ReleaseManifest, KeyAndSignatureAreTrimmedOfWhiteSpace) {
    SigningKey key;
    const std::string signature = key.sign(kPayload);
    for (const auto& [wrapped_key, wrapped_signature] :
         std::vector<std::pair<std::string, std::string>>{{"  " + key.public_base64() + "\n", "\t" + signature + "\r\n"},
                                                          // no-break space and ideographic space
                                                          {"\xC2\xA0" + key.public_base64(), signature + "\xE3\x80\x80"}}) {
        EXPECT_TRUE(
            verify_release_manifest({std::string(kPayload), wrapped_signature, std::nullopt}, wrapped_key, "stable"));
    }
}

TEST(ReleaseManifest, ASignedPayloadThatDoesNotReadIsMalformed) {
    SigningKey key;
    // The three payloads fail for different reasons: a schema given as text, a missing channel,
    // and text that is no JSON. Each is signed correctly, so verification passes and the failure
    // is reported as Internal, not Integrity.
    for (const std::string payload : {R"({"schema":"1","channel":"stable"})", R"({"releases":[]})", "not json"}) {
        auto result =
            verify_release_manifest({payload, key.sign(payload), std::nullopt}, key.public_base64(), "stable");
        ASSERT_FALSE(result) << payload;
        EXPECT_EQ(result.error().kind, ErrorKind::Internal) << payload;
        EXPECT_TRUE(result.error().detail.starts_with("malformed data: ")) << result.error().detail;
    }
}

TEST(ReleaseManifest, EnvelopesThatDoNotRead) {
    // In turn: the payload is missing, it is given twice, the document is null, and text follows
    // the closing brace.
    for (const std::string_view body : {R"({"signature":"x"})", R"({"payload":"a","payload":"b"})", "null",
                                        R"({"payload":"a"} x)"}) {
        auto envelope = decode_json_text<SignedManifest>(body);
        ASSERT_FALSE(envelope) << body;
        EXPECT_TRUE(envelope.error().detail.starts_with("malformed data: ")) << body;
    }
    // A null signature reads as an absent one and an unknown field is ignored. Decoding therefore
    // accepts an unsigned envelope; refusing it is left to verify_release_manifest.
    auto lenient = decode_json_text<SignedManifest>(R"({"payload":"p","signature":null,"key_id":null,"extra":1})");
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->signature);
}

}  // namespace
}  // namespace vorn
