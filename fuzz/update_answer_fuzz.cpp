// Feeds one input to the self-update's readers of outside input: as the endpoint's release answer,
// as a release date, and as a minisign signature (the raw file text encoded, and the input taken as
// the encoded form itself). Besides crashes, leaks and undefined behaviour it checks the promises
// the install relies on: a release read is newer than the running version with a version that parses,
// and no signature made of fuzz input verifies against the launcher's key.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app_config.h"
#include "fsutil/loose_version.h"
#include "updater/minisign.h"
#include "updater/release.h"

namespace vorn {
namespace {

constexpr std::string_view kRunningVersion = "0.1.19";

[[noreturn]] void broken_promise(const char* what, std::string_view detail) {
    std::fprintf(stderr, "update_answer_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

void read_as_release(std::string_view input) {
    auto release = read_release_answer(input, kRunningVersion, kPlatform);
    if (!release || !*release) return;
    const Release& found = **release;
    auto offered = parse_loose_version(found.version);
    if (!offered.valid) broken_promise("a release whose version is not one", found.version);
    if (compare_loose_versions(offered, parse_loose_version(kRunningVersion)) <= 0) {
        broken_promise("a release that is not newer", found.version);
    }
}

void read_as_signature(std::string_view encoded, const MinisignPublicKey& key) {
    auto signature = parse_minisign_signature(encoded);
    if (!signature) return;
    if (verify_minisign(encoded, *signature, key)) broken_promise("a made-up signature verifies", encoded);
}

}  // namespace
}  // namespace vorn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn;
    static const MinisignPublicKey key = [] {
        auto parsed = parse_minisign_public_key(kUpdateConfig.pubkey);
        if (!parsed) broken_promise("the built-in key does not read", parsed.error());
        return *parsed;
    }();

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    read_as_release(input);
    (void)format_release_date(input);
    (void)parse_minisign_public_key(input);
    read_as_signature(input, key);
    read_as_signature(base64(input), key);
    return 0;
}
