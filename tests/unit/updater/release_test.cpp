/*
 * Follows an update answer from the server's JSON to the decision whether to offer it.
 * read_release_answer picks version and package, update_info_of turns the release into the JSON
 * that is passed on, and format_release_date writes its date. Further tests fill the request
 * address and check that a signature's comment names the release and platform it is used for.
 * Nothing here goes over the network: answers are literals read against a fixed running version
 * and platform.
 */
#include <gtest/gtest.h>

#include "updater/release.h"

namespace vorn {
namespace {

constexpr std::string_view kRunning = "0.1.19";
constexpr std::string_view kPlatformKey = "linux-x86_64";

// Two layers: an error means the answer cannot be used, while a value holding an empty optional
// means it was read but offers nothing newer.
std::expected<std::optional<Release>, std::string> read(std::string_view body) {
    return read_release_answer(body, kRunning, kPlatformKey);
}

TEST(ReleaseAnswer, PicksThePackageAndVersionItOffers) {
    struct Case {
        const char* label;
        std::string body;
        std::string version;
        std::string url;
    };
    // Every leading "v" is dropped, so "vv0.2.0" becomes "0.2.0". The entry for our own platform
    // beats the top-level package, which serves as fallback when there is none. The 5 under
    // another platform would not read as an entry, yet it must not spoil the answer.
    const Case cases[] = {
        {"top-level package", R"({"version":"0.2.0","url":"https://cdn/p","signature":"c2ln"})", "0.2.0", "https://cdn/p"},
        {"version under name, leading v", R"({"name":"vv0.2.0","url":"https://cdn/p","signature":"c2ln"})", "0.2.0",
         "https://cdn/p"},
        {"platform entry wins over the top level",
         R"({"version":"0.2.0","url":"https://cdn/top","signature":"c2ln",
             "platforms":{"windows-x86_64":{"url":"https://cdn/w","signature":"c2ln"},
                          "linux-x86_64":{"url":"https://cdn/l","signature":"c2ln"}}})",
         "0.2.0", "https://cdn/l"},
        {"another platform's broken entry is not read",
         R"({"version":"0.2.0","url":"https://cdn/top","signature":"c2ln","platforms":{"darwin-aarch64":5}})", "0.2.0",
         "https://cdn/top"},
        {"a newer patch with two-digit parts", R"({"version":"0.1.20","url":"u","signature":"s"})", "0.1.20", "u"},
    };
    for (const auto& c : cases) {
        auto release = read(c.body);
        ASSERT_TRUE(release.has_value()) << c.label << ": " << release.error();
        ASSERT_TRUE(release->has_value()) << c.label;
        EXPECT_EQ((*release)->version, c.version) << c.label;
        EXPECT_EQ((*release)->url, c.url) << c.label;
        EXPECT_EQ((*release)->current_version, kRunning) << c.label;
    }
}

TEST(ReleaseAnswer, NothingNewerIsNoUpdate) {
    // Parts compare as numbers: 0.1.9 is older than 0.1.19 because 9 is less than 19, though as
    // text it would sort later. A pre-release such as 0.1.19-beta.1 ranks below 0.1.19 itself, and
    // an equal version is not an update.
    for (auto version : {"0.1.19", "v0.1.19", "0.1.9", "0.1.19-beta.1", "0.0.99"}) {
        auto body = std::string(R"({"version":")") + version + R"(","url":"u","signature":"s"})";
        auto release = read(body);
        ASSERT_TRUE(release.has_value()) << version << ": " << release.error();
        EXPECT_FALSE(release->has_value()) << version;
    }
}

TEST(ReleaseAnswer, AnswersThatCannotBeUsedSayWhy) {
    // A missing signature is reported in two ways: at the top level the answer counts as having no
    // package, while in our platform's entry the missing field is named. An unreadable pub_date
    // rejects the whole release, although a release without one is accepted.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url":"u","signature":"s"})", "the release answer names no version"},
        {R"({"version":"soon","url":"u","signature":"s"})", "the release version `soon` is not a version"},
        {R"({"version":"0.2.0","url":"u"})", "the release has no package for linux-x86_64"},
        {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the release has no package for linux-x86_64"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "the release's linux-x86_64 entry does not read: missing field `signature`"},
        {R"({"version":"0.2.0","url":"u","signature":"s","pub_date":"yesterday"})",
         "the release's pub_date `yesterday` is not a time"},
        {R"({"version":2})", "the release answer does not read: invalid type: integer `2`, expected a string"},
    };
    for (const auto& [body, error] : cases) {
        auto release = read(body);
        ASSERT_FALSE(release.has_value()) << body;
        EXPECT_EQ(release.error(), error) << body;
    }
}

TEST(ReleaseAnswer, NotesAndDateAreNullWhenAbsent) {
    // Covers both kinds of absence: notes is an explicit null and pub_date is left out, and both
    // come out as null.
    auto bare = read(R"({"version":"0.2.0","url":"u","signature":"s","notes":null})");
    ASSERT_TRUE(bare.has_value() && bare->has_value());
    // Compares the whole text, so the names and order of the keys are checked along with the
    // values.
    EXPECT_EQ(write_json(update_info_of(**bare)).dump(),
              R"({"version":"0.2.0","current_version":"0.1.19","notes":null,"date":null})");

    auto full = read(R"({"version":"0.2.0","url":"u","signature":"s","notes":"Faster.","pub_date":"2025-01-15T12:00:00Z"})");
    ASSERT_TRUE(full.has_value() && full->has_value());
    EXPECT_EQ(write_json(update_info_of(**full)).dump(),
              R"({"version":"0.2.0","current_version":"0.1.19","notes":"Faster.","date":"2025-01-15 12:00:00.0 +00:00:00"})");
}

TEST(ReleaseDate, WrittenWithItsOffsetAndFraction) {
    // The hour loses its leading zero (09:05:07 becomes 9:05:07) while minutes and seconds keep
    // theirs. Trailing zeros of the fraction go, but one digit stays: .120 becomes .12, and no
    // fraction at all becomes .0. The offset gains seconds, and -00:00 is written as +00:00.
    // Lower-case "t" and "z" are accepted.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2025-01-15T12:00:00Z", "2025-01-15 12:00:00.0 +00:00:00"},
        {"2025-01-15T09:05:07+02:30", "2025-01-15 9:05:07.0 +02:30:00"},
        {"2025-01-15T23:59:59.120-05:00", "2025-01-15 23:59:59.12 -05:00:00"},
        {"2025-01-15T00:00:00.000000000-00:00", "2025-01-15 0:00:00.0 +00:00:00"},
        {"2024-02-29t10:00:00z", "2024-02-29 10:00:00.0 +00:00:00"},
        {"2025-02-29T10:00:00Z", std::nullopt},   // not a leap year
        {"2025-01-15T24:00:00Z", std::nullopt},
        {"2025-01-15T12:00:00", std::nullopt},    // no offset
        {"2025-01-15T12:00:00.Z", std::nullopt},  // empty fraction
        {"2025-01-15", std::nullopt},
        {"", std::nullopt},
    };
    // An empty optional stands for text that is not a complete, valid time with an offset.
    for (const auto& [text, expected] : cases) EXPECT_EQ(format_release_date(text), expected) << text;
}

TEST(UpdateEndpoint, PlaceholdersStayUntilTheRequestFillsThem) {
    // The template step adds the path and leaves the three markers in double braces as they are;
    // the second call puts in the target, architecture and version.
    auto endpoint = update_endpoint_template("https://api.example.test/v1");
    EXPECT_EQ(endpoint, "https://api.example.test/v1/releases/launcher/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(fill_update_endpoint(endpoint, "linux", "x86_64", "0.1.19"),
              "https://api.example.test/v1/releases/launcher/linux/x86_64/0.1.19");
}

TEST(ReleaseBinding, TheSignedFileMustNameThisReleaseAndPlatform) {
    struct Case {
        const char* comment;
        bool bound;
    };
    const Case cases[] = {
        {"timestamp:1736942400\tfile:vorn-0.2.0-linux-x86_64", true},
        {"timestamp:1736942400 file:vorn_v0.2.0_linux-x86_64.bin hashed", true},
        {"file:linux-x86_64/vorn-0.2.0", true},
        {"timestamp:1736942400\tfile:vorn-0.1.5-linux-x86_64", false},   // an older signed build
        {"timestamp:1736942400\tfile:vorn-10.2.0-linux-x86_64", false},  // the version only inside another
        {"timestamp:1736942400\tfile:vorn-0.2.0.1-linux-x86_64", false},
        {"timestamp:1736942400\tfile:vorn-0.2.0-windows-x86_64.exe", false},
        {"timestamp:1736942400\tfile:vorn-0.2.0-linux-x86_64_v2", false},
        {"timestamp:1736942400\tfile:vorn-0.2.0-xlinux-x86_64", false},
        {"vorn-0.2.0-linux-x86_64", false},  // named, but not as the signed file
        {"timestamp:1736942400\tfile:", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_release_binding(c.comment, "0.2.0", "linux-x86_64").has_value(), c.bound) << c.comment;
    }
    // The table checks just yes or no; these two calls pin down which mismatch is reported. Each
    // comment differs from the release in one respect, so the message does not depend on which
    // check comes first.
    EXPECT_EQ(check_release_binding("file:vorn-0.1.5-linux-x86_64", "0.2.0", "linux-x86_64").error(),
              "the signed package is not version 0.2.0");
    EXPECT_EQ(check_release_binding("file:vorn-0.2.0-windows-x86_64", "0.2.0", "linux-x86_64").error(),
              "the signed package is not for linux-x86_64");
}

}  // namespace
}  // namespace vorn
