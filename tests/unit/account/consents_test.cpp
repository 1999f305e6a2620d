/*
 * Checks how the service's consent records become the three choices shown to the user, and how
 * those are written as JSON. Each case pairs a response with the complete expected result, so a
 * change to one derived field shows up in every row it affects. The expected values are listed in
 * the order of the JSON keys in the last test.
 */
#include "account/consents.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

ConsentState record(std::string purpose, bool granted, std::optional<std::string> version,
                    std::optional<std::string> at = std::nullopt) {
    return {std::move(purpose), granted, std::move(version), std::move(at)};
}

// The last flag, outdated, is set as soon as one of the three purposes has a version different
// from the current policy. A missing record counts as having no version, and no version equals a
// missing policy but not an empty one: hence false for nothing at all, yet true for the policy "".
TEST(ConsentsFromResp, DerivesTheThreeChoices) {
    struct Case {
        const char* label;
        ConsentsResp resp;
        Consents expected;
    };
    const std::optional<std::string> v3 = "3";
    // The flag before it is copied from the response and does not follow the advertising choice.
    // Later records of a purpose are ignored altogether: the second analytics record, granted
    // under version "2", changes neither the choice nor outdated.
    const Case cases[] = {
        {"nothing at all", {std::nullopt, false, {}}, {"", false, false, false, std::nullopt, false, false}},
        {"a policy and no records", {v3, true, {}}, {"3", false, false, false, std::nullopt, true, true}},
        {"only the first record of a purpose counts",
         {v3, false,
          {record("ads_personalisation", true, v3), record("analytics", false, v3),
           record("marketing_email", true, v3), record("analytics", true, "2")}},
         {"3", true, false, true, std::nullopt, false, false}},
        {"the plural purpose is no purpose",
         {v3, false,
          {record("ads_personalisation", false, v3), record("analytics", false, v3),
           record("marketing_emails", true, v3, "2027-01-01T00:00:00Z")}},
         {"3", false, false, false, std::nullopt, false, true}},
        {"the latest time of the three purposes only",
         {v3, false,
          {record("ads_personalisation", true, v3, "2026-01-05T10:00:00Z"), record("analytics", true, v3),
           record("marketing_email", false, v3, "2026-02-01T09:30:00Z"),
           record("terms", true, v3, "2026-12-31T00:00:00Z"), record("privacy_notice", true, v3, "2027-01-01")}},
         {"3", true, true, false, "2026-02-01T09:30:00Z", false, false}},
        {"times compared as bytes: a prefix is smaller",
         {v3, false,
          {record("ads_personalisation", false, v3, "2026-01-05T10:00:00Z"),
           record("analytics", false, v3, "2026-01-05T10:00:00"),
           record("marketing_email", false, v3, "2026-01-05T10:00:00Z")}},
         {"3", false, false, false, "2026-01-05T10:00:00Z", false, false}},
        {"no current policy against a record's version",
         {std::nullopt, false, {record("analytics", true, "1")}},
         {"", false, true, false, std::nullopt, false, true}},
        {"an empty current policy against records without one",
         {std::string(""), false,
          {record("ads_personalisation", false, std::nullopt), record("analytics", false, std::nullopt),
           record("marketing_email", false, std::nullopt)}},
         {"", false, false, false, std::nullopt, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(consents_from_resp(c.resp), c.expected) << c.label;
}

// The keys keep this order instead of being sorted, and a missing time is written as null, not
// left out.
TEST(ConsentsFromResp, WrittenInDeclarationOrder) {
    Consents consents{"3", true, false, true, std::nullopt, true, false};
    EXPECT_EQ(serialize_consents(consents).dump(),
              R"({"policy_version":"3","ads_personalisation":true,"analytics":false,"marketing_emails":true,)"
              R"("updated_at":null,"personalised_ads_allowed":true,"outdated":false})");
}

}  // namespace
}  // namespace vorn
