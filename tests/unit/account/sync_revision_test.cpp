/*
 * Covers both directions of the sync revision: reading it from response headers as an unsigned
 * 64-bit number, and quoting it for a conditional request. An unreadable value gives no revision
 * rather than zero, which is a valid revision of its own.
 */
#include "account/sync_blobs.h"
#include "api/api_types.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(SyncRevision, ReadFromTheRevisionHeaderElseTheEntityTag) {
    struct Case {
        const char* label;
        HttpHeaders headers;
        std::optional<std::uint64_t> revision;
    };
    // The entity tag is consulted only when the revision header is absent: "4a" next to a good tag
    // still gives nothing. One leading plus is accepted, two are not, and a number beyond 64 bits
    // is refused instead of being clamped.
    const Case cases[] = {
        {"a weak entity tag", {{"etag", "W/\"17\""}}, 17},
        {"both: the revision header wins", {{"ETag", "\"7\""}, {"Vorn-Revision", "42"}}, 42},
        {"an unreadable revision header is not replaced", {{"vorn-revision", "4a"}, {"etag", "\"7\""}}, std::nullopt},
        {"a plus sign", {{"vorn-revision", "+5"}}, 5},
        {"zero", {{"vorn-revision", "0"}}, 0},
        {"the largest", {{"vorn-revision", "18446744073709551615"}}, 18446744073709551615ull},
        {"one more than the largest", {{"vorn-revision", "18446744073709551616"}}, std::nullopt},
        {"negative", {{"vorn-revision", "-5"}}, std::nullopt},
        {"empty", {{"vorn-revision", ""}}, std::nullopt},
        {"quotes only", {{"etag", "\"\""}}, std::nullopt},
        {"white space and repeated weak prefixes", {{"etag", " W/W/\"9\" "}}, 9},
        {"two signs", {{"vorn-revision", "++5"}}, std::nullopt},
        {"neither header", {{"content-type", "text/plain"}}, std::nullopt},
        {"the first of two counts", {{"vorn-revision", "3"}, {"vorn-revision", "4"}}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(sync_revision_of(c.headers), c.revision) << c.label;
}

// Zero is quoted like any other revision, not treated as missing.
TEST(SyncRevision, IfMatchQuotesTheBaseRevision) {
    EXPECT_EQ(quoted_revision(0), "\"0\"");
    EXPECT_EQ(quoted_revision(41), "\"41\"");
    // The page's base revision is unsigned: the largest is sent as it stands.
    EXPECT_EQ(quoted_revision(UINT64_MAX), "\"18446744073709551615\"");
}

}  // namespace
}  // namespace vorn
