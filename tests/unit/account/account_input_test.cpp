/*
 * Pins down how typed account input is cleaned, checked and turned into what is sent: one-time
 * codes, the registration body, display names and avatar data. Most tests walk a table of inputs
 * with the value or the exact message expected, and print the input or a label on failure.
 * Refusals are compared by their user-facing text, so rewording a message means changing it here
 * as well.
 */
#include "account/account_input.h"

#include <gtest/gtest.h>

#include "account/registration.h"
#include "account/user_profile.h"

namespace vorn {
namespace {

// Trimming the ends takes Unicode white space such as U+3000 and tabs, while inside the code only
// the plain space goes: a tab or a no-break space between digits stays in what is sent.
TEST(NormaliseCode, TrimsThenDropsSpacesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {" 123 456 ", "123456"},
        {"\u3000\t123456\n", "123456"},
        {"123\t456", "123\t456"},
        {"12\u00a034", "12\u00a034"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [typed, sent] : cases) EXPECT_EQ(normalise_code(typed), sent) << typed;
    // A code that is blank after cleaning counts as not given, the same as no value at all.
    EXPECT_EQ(optional_code(std::string("  ")), std::nullopt);
    EXPECT_EQ(optional_code(std::nullopt), std::nullopt);
    EXPECT_EQ(optional_code(std::string(" 1 2 ")), "12");
}

// A request that passes every check; each case below starts from a fresh copy and spoils what it
// is about. The spaces around the name are deliberate input and do not make it fail.
RegisterRequest registration() { return {"a@b", "0123456789", " Ann ", 2000, "de", true}; }

// Two cases break two rules at once to fix the order: the e-mail address is reported before the
// password, and the terms before the age. Password length counts characters, not bytes: five
// umlauts are ten bytes and still too short, while five emoji and five digits are exactly ten.
TEST(Registration, ChecksInOrderAgainstTheYearTakenOnce) {
    struct Case {
        const char* label;
        void (*change)(RegisterRequest&);
        const char* message;  // "" passes
    };
    const Case cases[] = {
        {"every check passes", [](RegisterRequest&) {}, ""},
        {"only an at sign", [](RegisterRequest& r) { r.email = "@"; }, ""},
        {"no at sign and a short password",
         [](RegisterRequest& r) {
             r.email = "ab";
             r.password = "x";
         },
         "Enter a valid email address"},
        {"nine characters", [](RegisterRequest& r) { r.password = "012345678"; },
         "Use at least 10 characters for your password"},
        {"ten characters outside the first plane",
         [](RegisterRequest& r) { r.password = "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600" "12345"; }, ""},
        {"ten bytes, five characters", [](RegisterRequest& r) { r.password = "\u00e4\u00e4\u00e4\u00e4\u00e4"; },
         "Use at least 10 characters for your password"},
        {"born 1900", [](RegisterRequest& r) { r.birth_year = 1900; }, ""},
        {"born 1899", [](RegisterRequest& r) { r.birth_year = 1899; }, "Enter your year of birth"},
        {"born next year", [](RegisterRequest& r) { r.birth_year = 2027; }, "Enter your year of birth"},
        {"born this year", [](RegisterRequest& r) { r.birth_year = 2026; },
         "You must be at least 13 to create a Vorn account"},
        {"born 2012", [](RegisterRequest& r) { r.birth_year = 2012; }, ""},
        {"born 2013", [](RegisterRequest& r) { r.birth_year = 2013; },
         "You must be at least 13 to create a Vorn account"},
        {"a letter and a digit", [](RegisterRequest& r) { r.country = "d1"; }, "Choose your country"},
        {"three letters", [](RegisterRequest& r) { r.country = "deu"; }, "Choose your country"},
        {"one letter", [](RegisterRequest& r) { r.country = " d "; }, "Choose your country"},
        {"a letter outside ASCII", [](RegisterRequest& r) { r.country = "d\u00e9"; }, "Choose your country"},
        {"terms not accepted, too young as well",
         [](RegisterRequest& r) {
             r.accept_terms = false;
             r.birth_year = 2020;
         },
         "You need to accept the terms of service"},
    };
    for (const auto& c : cases) {
        RegisterRequest request = registration();
        c.change(request);
        // The year is passed in, so the results do not depend on the clock. With 2026, birth year
        // 2012 gives 14 and passes, but 2013 gives 13 and is refused, since someone born that year
        // may still be 12.
        auto body = registration_body(request, 2026);
        if (*c.message == '\0') {
            EXPECT_TRUE(body) << c.label << ": " << (body ? "" : app_error_message(body.error()));
        } else {
            // ASSERT rather than EXPECT, because the error is read next and a body that passed has
            // none.
            ASSERT_FALSE(body) << c.label;
            EXPECT_EQ(body.error().kind, ErrorKind::Invalid) << c.label;
            EXPECT_EQ(app_error_message(body.error()), c.message) << c.label;
        }
    }
}

// The password keeps its surrounding spaces, as they may be part of it; the e-mail address and
// country lose theirs. A blank display name is sent as an empty string and is no error at this
// point.
TEST(Registration, TheBodyIsTrimmedAndTheCountryUpperCase) {
    RegisterRequest request{" a@b ", " 0123456789 ", " ", 2000, " de ", true};
    auto body = registration_body(request, 2026);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->dump(),
              R"({"accept_terms":true,"birth_year":2000,"country":"DE","display_name":"","email":"a@b","password":" 0123456789 "})");
}

TEST(DisplayName, ThreeToSixteenLettersDigitsOrUnderscores) {
    const std::pair<const char*, const char*> passing[] = {
        {" Ann ", "Ann"}, {"abc", "abc"}, {"a_b_c_d_e_f_g_h_", "a_b_c_d_e_f_g_h_"}, {"\u2003Z9_\u2003", "Z9_"}};
    // A refusal turns into the word "refused", which no row expects, so it shows up as a plain
    // mismatch.
    for (const auto& [typed, sent] : passing) EXPECT_EQ(checked_display_name(typed).value_or("refused"), sent) << typed;
    for (const char* refused : {"ab", "a_b_c_d_e_f_g_h_i", "a-b", "a b", "J\u00f6rg", "", "   "}) {
        auto name = checked_display_name(refused);
        ASSERT_FALSE(name) << refused;
        EXPECT_EQ(app_error_message(name.error()), "Display names are 3-16 letters, digits or underscores");
    }
}

// White space is accepted around the text but not within it. Missing or surplus padding, the
// URL-safe alphabet and a data URL prefix are all refused. In the row ending in "x==", x is 49,
// binary 110001, and its low four bits belong to no byte, so they must be zero as they are in w
// (48).
TEST(AvatarData, CanonicalPaddedBase64Only) {
    struct Case {
        std::string text;
        std::string outcome;  // the bytes, or the refusal
    };
    const Case cases[] = {
        {"iVBORw==", "\x89PNG"},
        {" \n iVBORw== \t", "\x89PNG"},
        {"iVBO\nRw==", "That file could not be read"},
        {"iVBORw", "That file could not be read"},
        {"iVBORw===", "That file could not be read"},
        {"iVBORx==", "That file could not be read"},  // trailing bits not zero
        {"-_8=", "That file could not be read"},
        {"data:image/png;base64,iVBORw==", "That file could not be read"},
        {"", "That file is empty"},
        {"   ", "That file is empty"},
    };
    for (const auto& c : cases) {
        auto bytes = decoded_avatar(c.text);
        EXPECT_EQ(bytes ? *bytes : app_error_message(bytes.error()), c.outcome) << c.text;
    }
}

TEST(AvatarData, TwoMebibytesAtMost) {
    auto base64_of = [](std::size_t bytes) {
        // Zero bytes in groups of three are "AAAA"; the rest padded.
        std::string text((bytes / 3) * 4, 'A');
        if (bytes % 3 == 1) text += "AA==";
        if (bytes % 3 == 2) text += "AAA=";
        return text;
    };
    // 2,097,152 is 3 * 699,050 + 2, so the text is 2,796,200 letters plus "AAA=". One byte more
    // divides evenly by three and gives a text of the same 2,796,204 characters, so the limit has
    // to be judged on the decoded size, not on the text length.
    EXPECT_EQ(decoded_avatar(base64_of(2'097'152)).value_or("").size(), 2'097'152u);
    auto too_large = decoded_avatar(base64_of(2'097'153));
    ASSERT_FALSE(too_large);
    EXPECT_EQ(app_error_message(too_large.error()), "Pictures can be at most 2 MB");
}

}  // namespace
}  // namespace vorn
