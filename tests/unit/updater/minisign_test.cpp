/*
 * Signs sample packages with test signers and runs them through the steps an update takes: parse
 * the public key, parse the signature, verify the data. The fixture creates two signers once for
 * the suite, one whose key the checks expect and one that stands for a stranger. The tests accept
 * both signature forms, tie each kind of damage to its exact message, and read key ids, including
 * that of the configured update key.
 */
#include <gtest/gtest.h>

#include "app/app_config.h"
#include "support/minisign_signer.h"
#include "updater/minisign.h"

namespace vorn {
namespace {

using testing::base64_encode;
using testing::MinisignSigner;

class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signer = new MinisignSigner();
        other = new MinisignSigner();
    }
    static void TearDownTestSuite() {
        delete signer;
        delete other;
    }

    // Runs the three steps in order and stops at the first failure. The "key: " and "signature: "
    // prefixes mark parse errors, and a message without a prefix comes from the verification. The
    // key is parsed first, so a bad key is reported even when the signature is bad too.
    static MinisignResult<void> check(const std::string& data, const std::string& signature_b64,
                                      const std::string& key_b64) {
        auto key = parse_minisign_public_key(key_b64);
        if (!key) return std::unexpected("key: " + key.error());
        auto sig = parse_minisign_signature(signature_b64);
        if (!sig) return std::unexpected("signature: " + sig.error());
        return verify_minisign(data, *sig, *key);
    }

    // Static because the suite-wide set-up is static and gtest builds a new fixture object for
    // each test.
    static inline MinisignSigner* signer = nullptr;
    static inline MinisignSigner* other = nullptr;
};

TEST_F(MinisignTest, BothSignatureFormsOfTheToolCheckOut) {
    // The literal is split because "\x7fE" would read the E as another hex digit. The 4 is the
    // length of that header, making 300,004 bytes in total.
    const std::string package = std::string("\x7f" "ELF", 4) + std::string(300'000, '\x01');
    // The legacy form signs the data itself, the newer one a hash of it, which is why `prehashed`
    // is the opposite of `legacy`.
    for (bool legacy : {false, true}) {
        auto sig = parse_minisign_signature(signer->sign(package, "timestamp:1\tfile:vorn", legacy));
        ASSERT_TRUE(sig.has_value()) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1\tfile:vorn");
        auto verified = check(package, signer->sign(package, "timestamp:1\tfile:vorn", legacy), signer->public_key_base64());
        // gtest evaluates the streamed message just on failure, so error() is not called on a
        // result that holds a value.
        EXPECT_TRUE(verified.has_value()) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    }
}

TEST_F(MinisignTest, TamperingIsCaughtAndNamed) {
    const std::string package = "the real program";
    // Kept as text rather than base64, so that the comment inside can be edited; the cases encode
    // it when they use it.
    const std::string good = signer->sign_text(package, "release 0.2.0");

    // The trusted comment rewritten: the data's signature still holds, the global one does not.
    std::string rewritten = good;
    // 13 is the length of "release 0.2.0", and the replacement is equally long, so nothing but the
    // version digits changes.
    rewritten.replace(rewritten.find("release 0.2.0"), 13, "release 9.9.9");

    struct Case {
        const char* label;
        std::string data;
        std::string signature;
        std::string key;
        std::string error;
    };
    // The message for a foreign signature names both keys, so the expected ids are read from the
    // signers' own public keys.
    const auto other_id = minisign_key_id_text(parse_minisign_public_key(other->public_key_base64())->key_id);
    const auto our_id = minisign_key_id_text(parse_minisign_public_key(signer->public_key_base64())->key_id);
    const Case cases[] = {
        {"changed package", "the real program!", base64_encode(good), signer->public_key_base64(),
         "the package does not match its signature"},
        {"signed by another key", package, other->sign(package), signer->public_key_base64(),
         "the package was signed with key " + other_id + ", not with the launcher's key " + our_id},
        {"trusted comment rewritten", package, base64_encode(rewritten), signer->public_key_base64(),
         "the signature's trusted comment does not match its global signature"},
        {"signature not base64", package, "not base64 at all!", signer->public_key_base64(),
         "signature: the signature is not valid base64"},
        {"not a signature file", package, base64_encode("hello\nworld\n"), signer->public_key_base64(),
         "signature: the signature is not a minisign signature"},
        {"key not base64", package, base64_encode(good), "%%%", "key: the update public key is not valid base64"},
        {"key of the wrong size", package, base64_encode(good), base64_encode("untrusted comment: x\nRWQ=\n"),
         "key: the update public key is not an Ed25519 minisign key"},
    };
    for (const auto& c : cases) {
        auto verified = check(c.data, c.signature, c.key);
        ASSERT_FALSE(verified.has_value()) << c.label;
        EXPECT_EQ(verified.error(), c.error) << c.label;
    }
}

TEST_F(MinisignTest, KeyIdReadsAsTheToolPrintsIt) {
    // The key line of a public key the tool printed as "minisign public key 96B414CC8F20BF84".
    auto key = parse_minisign_public_key(
        base64_encode("untrusted comment: minisign public key 96B414CC8F20BF84\n"
                      "RWSEvyCPzBS0lm0zOKfP8Zmym8wltHlTVTkXasH7laS1jcregOhv9/Ju\n"));
    ASSERT_TRUE(key.has_value()) << key.error();
    // A key id is eight bytes, written here as 16 upper-case hex digits.
    EXPECT_EQ(minisign_key_id_text(key->key_id), "96B414CC8F20BF84");
}

TEST_F(MinisignTest, TheBuiltInUpdateKeyReads) {
    // Reads the configured constant itself, so replacing the update key also means changing the id
    // expected below.
    auto key = parse_minisign_public_key(kUpdateConfig.pubkey);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(minisign_key_id_text(key->key_id), "A686230BD4EF2044");  // as its comment line names it
}

}  // namespace
}  // namespace vorn
