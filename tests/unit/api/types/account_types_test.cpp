/*
 * Fixes the JSON forms of the account types: which documents are read, how they are written back
 * and how a refusal is worded. Most tests hand a table to expect_wire_cases, where reads pairs an
 * input with its written form and fails pairs one with its error. Other tests pass whole answers
 * to the read functions, which add the prefix "malformed data: " and treat a 204 as null. Answers
 * with tokens get a test of their own, since their errors must not repeat the content. Two types
 * near the end are checked on the writing side as well or alone, as a request body and as a stored
 * blob.
 */
#include <gtest/gtest.h>

#include "api/types/account_types.h"
#include "unit/api/types/wire_cases.h"

namespace vorn {
namespace {

using wire_test::answer;
using wire_test::expect_wire_cases;
using wire_test::fails;
using wire_test::reads;

// The written form of a Me that was given only id, email and display_name. All fourteen keys are
// present: absent texts are null, the list is empty and the flags are false, except
// presence_visible, which defaults to true. A new field in Me has to be added here and in
// me_with_minecraft.
constexpr std::string_view kBareMe =
    R"({"id":"u1","email":"a@b.c","display_name":"Ann","email_verified":false,"pending_email":null,)"
    R"("two_factor_enabled":false,"over_16":false,"presence_visible":true,"presence_share_server":false,)"
    R"("created_at":null,"minecraft":[],"avatar_url":null,"avatar_url_small":null,"early_supporter":false})";

// Gives the same document as kBareMe with another minecraft list. The list is pasted in as it
// stands, so it must already be valid JSON.
std::string me_with_minecraft(std::string_view list) {
    // Doubled braces are how fmt writes a literal brace; the single pair after minecraft is where
    // the list goes.
    return fmt::format(
        R"({{"id":"u1","email":"a@b.c","display_name":"Ann","email_verified":false,"pending_email":null,)"
        R"("two_factor_enabled":false,"over_16":false,"presence_visible":true,"presence_share_server":false,)"
        R"("created_at":null,"minecraft":{},"avatar_url":null,"avatar_url_small":null,"early_supporter":false}})",
        list);
}

// Null is fine for the optional texts and for minecraft, but not for a flag such as
// presence_visible. A known key may appear once, even if the values are equal, while unknown keys
// may repeat. A key and its other name count as one field, so minecraft beside minecraft_accounts
// is a duplicate, reported under the name that is written.
TEST(Me, Documents) {
    // The account arrives as the array ["m1","Steve"] under minecraft_accounts and must leave as
    // an object under minecraft, with the absent linked_at filled in as null.
    const std::string linked = me_with_minecraft(R"([{"uuid":"m1","name":"Steve","linked_at":null}])");
    // The array form goes by position. Three values are enough because the other eleven fields
    // have defaults; ["u1"] ends before the required email and is reported as length 1; the row
    // with fifteen values has one left over and is refused as trailing characters.
    expect_wire_cases<Me>({
        reads("only the required texts", R"({"id":"u1","email":"a@b.c","display_name":"Ann"})", kBareMe),
        reads("every field",
              R"({"id":"u1","email":"a@b.c","display_name":"Ann","email_verified":true,"pending_email":"n@b.c",)"
              R"("two_factor_enabled":true,"over_16":true,"presence_visible":false,"presence_share_server":true,)"
              R"("created_at":"2024-01-01T00:00:00Z","minecraft":[{"uuid":"m1","name":"Steve","linked_at":"t"}],)"
              R"("avatar_url":"https://a/1","avatar_url_small":"https://a/s","early_supporter":true})",
              R"({"id":"u1","email":"a@b.c","display_name":"Ann","email_verified":true,"pending_email":"n@b.c",)"
              R"("two_factor_enabled":true,"over_16":true,"presence_visible":false,"presence_share_server":true,)"
              R"("created_at":"2024-01-01T00:00:00Z","minecraft":[{"uuid":"m1","name":"Steve","linked_at":"t"}],)"
              R"("avatar_url":"https://a/1","avatar_url_small":"https://a/s","early_supporter":true})"),
        reads("optional texts of null are absent",
              R"({"id":"u1","email":"a@b.c","display_name":"Ann","pending_email":null,"created_at":null,)"
              R"("avatar_url":null,"avatar_url_small":null})",
              kBareMe),
        reads("minecraft of null is an empty list", R"({"id":"u1","email":"a@b.c","display_name":"Ann","minecraft":null})",
              kBareMe),
        reads("the list under its other key is written under minecraft",
              R"({"id":"u1","email":"a@b.c","display_name":"Ann","minecraft_accounts":[["m1","Steve"]]})", linked),
        reads("unknown keys of any kind are skipped, and may repeat",
              R"({"x":[1,{"y":null}],"id":"u1","x":false,"email":"a@b.c","display_name":"Ann","z":1.5})", kBareMe),
        reads("array form with trailing defaults", R"(["u1","a@b.c","Ann"])", kBareMe),
        fails("email missing", R"({"id":"u1","display_name":"Ann"})", "missing field `email`"),
        fails("first missing field in declaration order", R"({"presence_visible":true})", "missing field `id`"),
        fails("presence_visible of null", R"({"id":"u1","email":"a@b.c","display_name":"Ann","presence_visible":null})",
              "invalid type: null, expected a boolean"),
        fails("the list under both keys",
              R"({"id":"u1","email":"a@b.c","display_name":"Ann","minecraft":[],"minecraft_accounts":[]})",
              "duplicate field `minecraft`"),
        fails("id twice with equal values", R"({"id":"u1","id":"u1","email":"a@b.c","display_name":"Ann"})",
              "duplicate field `id`"),
        fails("a linked account without its name",
              R"({"id":"u1","email":"a@b.c","display_name":"Ann","minecraft":[{"uuid":"m1"}]})", "missing field `name`"),
        fails("array form short of a required value", R"(["u1"])", "invalid length 1, expected struct Me with 14 elements"),
        fails("array form with a value too many",
              R"(["u1","a@b.c","Ann",false,null,false,false,true,false,null,[],null,null,false,0])", "trailing characters"),
        fails("a number", "42", "invalid type: integer `42`, expected struct Me"),
    });
}

TEST(Me, ReadFromAnAnswer) {
    // An empty body counts as null, so the complaint is about the type of null and not about JSON
    // syntax.
    auto empty = read_me(answer(""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ErrorKind::Internal);
    EXPECT_EQ(empty.error().detail, "malformed data: invalid type: null, expected struct Me");
    // A 204 means null whatever its body holds.
    auto no_content = read_me(answer(R"({"id":"u1","email":"a@b.c","display_name":"Ann"})", 204));
    ASSERT_FALSE(no_content);
    EXPECT_EQ(no_content.error().detail, "malformed data: invalid type: null, expected struct Me");

    auto trailing = read_me(answer(R"({"id":"u1","email":"a@b.c","display_name":"Ann"} x)"));
    ASSERT_FALSE(trailing);
    // Only the prefix is compared, which leaves the wording of the syntax error open.
    EXPECT_TRUE(trailing.error().detail.starts_with("malformed data: ")) << trailing.error().detail;

    // Spaces after the closing brace are allowed, unlike the x in the case before.
    auto ok = read_me(answer(R"({"id":"u1","email":"a@b.c","display_name":"Ann"}  )"));
    ASSERT_TRUE(ok);
    // This compares text, so the order of the keys counts as well as their values.
    EXPECT_EQ(me_to_json(*ok).dump(), kBareMe);

    auto parsed = read_me_value(Json::parse(R"({"id":"u1","email":"a@b.c","display_name":"Ann","minecraft":null})"));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->minecraft.empty());
    auto null_value = read_me_value(Json(nullptr));
    ASSERT_FALSE(null_value);
    // read_me_value starts from parsed JSON and returns the bare description; the prefix
    // "malformed data: " appears only when reading from an answer.
    EXPECT_EQ(null_value.error(), "invalid type: null, expected struct Me");
}

// Every field may be left out, but null is accepted only for the texts: expires_in becomes 0 when
// absent and is refused when null. It is a signed 64-bit number, so -5 and -9223372036854775808
// read, while 9223372036854775808 is one too many.
TEST(TokenResp, Documents) {
    constexpr std::string_view kNone =
        R"({"session_id":null,"access_token":null,"refresh_token":null,"expires_in":0,"csrf_token":null})";
    // In the array form the values follow the written order of the fields, so ["s","a","r",60,"c"]
    // puts 60 into expires_in. Reordering the fields would change the meaning of such arrays.
    expect_wire_cases<TokenResp>({
        reads("every field may be missing", "{}", kNone),
        reads("texts of null are absent", R"({"access_token":null,"refresh_token":null,"session_id":null})", kNone),
        reads("a negative lifetime", R"({"access_token":"a","refresh_token":"r","expires_in":-5})",
              R"({"session_id":null,"access_token":"a","refresh_token":"r","expires_in":-5,"csrf_token":null})"),
        reads("the ends of the range", R"([null,null,null,-9223372036854775808])",
              R"({"session_id":null,"access_token":null,"refresh_token":null,"expires_in":-9223372036854775808,)"
              R"("csrf_token":null})"),
        reads("array form", R"(["s","a","r",60,"c"])",
              R"({"session_id":"s","access_token":"a","refresh_token":"r","expires_in":60,"csrf_token":"c"})"),
        fails("a fraction", R"({"expires_in":3.5})", "invalid type: floating point `3.5`, expected i64"),
        fails("beyond 64 bits", R"({"expires_in":9223372036854775808})",
              "invalid value: integer `9223372036854775808`, expected i64"),
        fails("a lifetime of null", R"({"expires_in":null})", "invalid type: null, expected i64"),
        fails("a text for the lifetime", R"({"expires_in":"60"})", "invalid type: string \"60\", expected i64"),
        fails("access_token twice", R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"),
    });
}

// The token fields lie in the same object as user but end up in the tokens member of the result. A
// token inside a nested object is part of an unknown key: it is skipped, and the read still
// succeeds with access_token absent. Unlike the records tested through tables with array rows, a
// login answer has no array form.
TEST(LoginResp, TokensStandBesideTheUser) {
    struct Case {
        std::string_view label;
        std::string_view text;
        std::optional<std::string> access_token;
        std::int64_t expires_in;
        // Empty for a row that must read. When it is set, access_token and expires_in of the row
        // are not looked at.
        std::string_view error;
    };
    // A repeated token is found even with the user standing between the two, and a fault inside
    // the user is reported by the inner field, as in "missing field `email`".
    const Case cases[] = {
        {"tokens beside the user",
         R"({"user":{"id":"u1","email":"a@b.c","display_name":"Ann"},"access_token":"a","refresh_token":"r",)"
         R"("expires_in":60,"session_id":"s","other":1})",
         "a", 60, ""},
        {"tokens nested in an object are not found",
         R"({"user":{"id":"u1","email":"a@b.c","display_name":"Ann"},"session":{"access_token":"a"}})", std::nullopt, 0,
         ""},
        {"user missing", R"({"access_token":"a"})", std::nullopt, 0, "missing field `user`"},
        {"user twice",
         R"({"user":{"id":"u1","email":"a@b.c","display_name":"Ann"},"user":{"id":"u1","email":"a@b.c","display_name":"Ann"}})",
         std::nullopt, 0, "duplicate field `user`"},
        {"a token twice",
         R"({"access_token":"a","user":{"id":"u1","email":"a@b.c","display_name":"Ann"},"access_token":"b"})",
         std::nullopt, 0, "duplicate field `access_token`"},
        // The answer carries tokens: the description quotes nothing of it.
        {"a lifetime that is not an integer",
         R"({"user":{"id":"u1","email":"a@b.c","display_name":"Ann"},"expires_in":"60"})", std::nullopt, 0,
         "invalid type: string, expected i64"},
        {"a user that is not a user", R"({"user":{"id":"u1"}})", std::nullopt, 0, "missing field `email`"},
        {"no array form", R"([{"id":"u1","email":"a@b.c","display_name":"Ann"}])", std::nullopt, 0,
         "invalid type: sequence, expected struct LoginResp"},
    };
    for (const auto& c : cases) {
        // Adds the row's label to any failure below, up to the end of this pass of the loop.
        SCOPED_TRACE(std::string(c.label));
        auto read = read_login_resp(answer(std::string(c.text)));
        if (!c.error.empty()) {
            // A failed ASSERT leaves the whole test function. That is needed here, because a
            // result that did read has no error for the next line to examine.
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().detail, fmt::format("malformed data: {}", c.error));
            // A refused row holds no value, so it must not reach the lines that look into the user
            // and the tokens.
            continue;
        }
        ASSERT_TRUE(read) << read.error().detail;
        EXPECT_EQ(read->user.id, "u1");
        EXPECT_EQ(read->tokens.access_token, c.access_token);
        EXPECT_EQ(read->tokens.expires_in, c.expires_in);
    }
}

// These answers carry the session's tokens; an error text is shown and logged, so it describes the
// fault without quoting what the service sent.
TEST(TokenResp, FailuresNeverQuoteTheAnswer) {
    // The marker secret-refresh stands at a different kind of fault in each text: as a lifetime of
    // the wrong type, inside an array where a text belongs, in an object that is never closed, and
    // after the end of the document. The type errors in the TokenResp table do quote a value, as
    // in `string "60"`, so keeping it out is the work of the functions that read answers.
    const std::string_view texts[] = {
        R"({"access_token":"a","refresh_token":"secret-refresh","expires_in":"secret-refresh"})",
        R"({"access_token":"a","refresh_token":["secret-refresh"]})",
        R"({"access_token":"a","refresh_token":"secret-refresh")",
        R"({"refresh_token":"secret-refresh"} "secret-refresh")",
    };
    for (auto text : texts) {
        SCOPED_TRACE(std::string(text));
        auto token = read_token_resp(answer(std::string(text)));
        ASSERT_FALSE(token);
        EXPECT_TRUE(token.error().detail.starts_with("malformed data: ")) << token.error().detail;
        EXPECT_EQ(token.error().detail.find("secret-refresh"), std::string::npos) << token.error().detail;
        // Dropping the first character, the opening brace, lets the rest of the text continue the
        // object begun with user. {"access_token":"a",... becomes
        // {"user":{...},"access_token":"a",... with its fault intact, so a new text must also
        // begin with a brace.
        const std::string login_text =
            R"({"user":{"id":"u1","email":"a@b.c","display_name":"Ann"},)" + std::string(text.substr(1));
        auto login = read_login_resp(answer(login_text));
        ASSERT_FALSE(login);
        EXPECT_EQ(login.error().detail.find("secret-refresh"), std::string::npos) << login.error().detail;
    }
}

// The expiry has no default: leaving it out, giving null or ending the array after two values is
// refused. It is unsigned, so 0 reads and -1 does not, whereas expires_in of TokenResp may be
// negative.
TEST(StoredSession, Documents) {
    expect_wire_cases<StoredSession>({
        reads("the stored form", R"({"access_token":"a","refresh_token":"r","expires_at":1700000000})",
              R"({"access_token":"a","refresh_token":"r","expires_at":1700000000})"),
        reads("array form", R"(["a","r",0])", R"({"access_token":"a","refresh_token":"r","expires_at":0})"),
        fails("expiry missing", R"({"access_token":"a","refresh_token":"r"})", "missing field `expires_at`"),
        fails("a negative expiry", R"({"access_token":"a","refresh_token":"r","expires_at":-1})",
              "invalid value: integer `-1`, expected u64"),
        fails("an expiry of null", R"({"access_token":"a","refresh_token":"r","expires_at":null})",
              "invalid type: null, expected u64"),
        fails("array form short of the expiry", R"(["a","r"])",
              "invalid length 2, expected struct StoredSession with 3 elements"),
    });
}

// For these short records the cases concentrate on defaults, other key names and number ranges.
// The length errors also fix the grammar of the count: "1 element", but "3 elements".
TEST(SmallRecords, Documents) {
    // A lifetime left out becomes 0, but server_id is required, so the array ["n"] fails at its
    // second position.
    expect_wire_cases<LinkStart>({
        reads("lifetime missing", R"({"nonce":"n","server_id":"s"})", R"({"nonce":"n","server_id":"s","expires_in":0})"),
        fails("server id missing", R"({"nonce":"n"})", "missing field `server_id`"),
        fails("array form short", R"(["n"])", "invalid length 1, expected struct LinkStart with 3 elements"),
    });
    // Keys may arrive in another order than they are written: here otpauth_url comes first and
    // leaves after secret.
    expect_wire_cases<TwoFactorSetup>({
        reads("picture of null", R"({"otpauth_url":"otpauth://x","secret":"S","qr_svg":null})",
              R"({"secret":"S","otpauth_url":"otpauth://x","qr_svg":null})"),
        fails("no URL", R"({"secret":"S"})", "missing field `otpauth_url`"),
    });
    // Leaving the codes out gives an empty list, while null is refused; minecraft in Me accepts
    // both. In [["a","b"]] the outer array is the record and the inner one is its list of codes.
    expect_wire_cases<TwoFactorEnabled>({
        reads("codes missing", "{}", R"({"recovery_codes":[]})"),
        reads("array form", R"([["a","b"]])", R"({"recovery_codes":["a","b"]})"),
        fails("codes of null", R"({"recovery_codes":null})", "invalid type: null, expected a sequence"),
    });
    // purge_after is a second name for scheduled_for, understood on reading and replaced on
    // writing. Giving both is a duplicate although their values differ.
    expect_wire_cases<DeletionScheduled>({
        reads("under its other key", R"({"purge_after":"2030-01-01"})", R"({"scheduled_for":"2030-01-01"})"),
        fails("under both keys", R"({"scheduled_for":"a","purge_after":"b"})", "duplicate field `scheduled_for`"),
        fails("array form empty", "[]", "invalid length 0, expected struct DeletionScheduled with 1 element"),
    });
    expect_wire_cases<Handoff>({
        reads("a code", R"({"code":"h1","extra":true})", R"({"code":"h1"})"),
        fails("array form empty", "[]", "invalid length 0, expected struct Handoff with 1 element"),
    });
    // The revision is signed: -3 reads, and 9223372036854775807 is the last value accepted. One
    // more is an "invalid value", a number out of range, while the text "7" is an "invalid type"
    // and is not converted.
    expect_wire_cases<SyncRevision>({
        reads("a revision", R"({"rev":7})", R"({"rev":7})"),
        reads("a negative revision", R"({"rev":-3})", R"({"rev":-3})"),
        reads("the largest signed revision", R"({"rev":9223372036854775807})", R"({"rev":9223372036854775807})"),
        fails("one beyond it", R"({"rev":9223372036854775808})",
              "invalid value: integer `9223372036854775808`, expected i64"),
        fails("a text for the revision", R"({"rev":"7"})", "invalid type: string \"7\", expected i64"),
        fails("nothing", "{}", "missing field `rev`"),
    });
    // A record with one field still needs its wrapping: ["queued"] reads as the array form, but
    // the bare text "queued" is refused.
    expect_wire_cases<Accepted>({
        reads("an unknown key beside the status", R"({"status":"queued","id":9})", R"({"status":"queued"})"),
        reads("array holding one text", R"(["queued"])", R"({"status":"queued"})"),
        fails("empty object", "{}", "missing field `status`"),
        fails("array form empty", "[]", "invalid length 0, expected struct Accepted with 1 element"),
        fails("array form too long", R"(["queued","x"])", "trailing characters"),
        fails("a text", R"("queued")", "invalid type: string \"queued\", expected struct Accepted"),
    });
}

TEST(Accepted, ReadFromAnAnswer) {
    // A 204 carries no status text, so it is an error here and does not pass for an accepted
    // request.
    auto no_content = read_accepted(answer("", 204));
    ASSERT_FALSE(no_content);
    EXPECT_EQ(no_content.error().detail, "malformed data: invalid type: null, expected struct Accepted");
    // The first object is complete and valid, yet the answer is refused because a second one
    // follows it.
    auto trailing = read_accepted(answer(R"({"status":"ok"}{"status":"ok"})"));
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().detail.starts_with("malformed data: ")) << trailing.error().detail;
}

// A decision that does not say granted reads as false, so silence never turns into consent. A null
// flag is an error and is not taken as false, and null in place of the list is refused too.
TEST(ConsentsResp, Documents) {
    expect_wire_cases<ConsentsResp>({
        reads("empty object", "{}", R"({"current_policy_version":null,"personalised_ads_allowed":false,"consents":[]})"),
        reads("a decision without its flag is not granted",
              R"({"current_policy_version":"3","consents":[{"purpose":"analytics","at":null}]})",
              R"({"current_policy_version":"3","personalised_ads_allowed":false,"consents":[{"purpose":"analytics",)"
              R"("granted":false,"policy_version":null,"at":null}]})"),
        fails("consents of null", R"({"consents":null})", "invalid type: null, expected a sequence"),
        fails("a flag of null", R"({"personalised_ads_allowed":null})", "invalid type: null, expected a boolean"),
        fails("a decision with its flag null", R"({"consents":[{"purpose":"analytics","granted":null}]})",
              "invalid type: null, expected a boolean"),
    });
}

// effective_at and content_md are other names for published_at and body_markdown, and writing uses
// the latter pair. A null body becomes the empty text, while an absent date or url stays null. The
// four values of the array form fill kind, version, published_at and url, leaving the body at its
// default.
TEST(LegalDoc, Documents) {
    expect_wire_cases<LegalDoc>({
        reads("written under its own keys",
              R"({"kind":"terms","version":"2","effective_at":"2024-05-01","content_md":"# Terms"})",
              R"({"kind":"terms","version":"2","published_at":"2024-05-01","url":null,"body_markdown":"# Terms"})"),
        reads("a body of null is the empty text", R"({"kind":"terms","version":"2","body_markdown":null})",
              R"({"kind":"terms","version":"2","published_at":null,"url":null,"body_markdown":""})"),
        reads("array form", R"(["privacy","1",null,"https://l/p"])",
              R"({"kind":"privacy","version":"1","published_at":null,"url":"https://l/p","body_markdown":""})"),
        fails("both body keys", R"({"kind":"terms","version":"2","body_markdown":"a","content_md":"b"})",
              "duplicate field `body_markdown`"),
        fails("version missing", R"({"kind":"terms"})", "missing field `version`"),
        fails("array form short", R"(["terms"])", "invalid length 1, expected struct LegalDoc with 5 elements"),
    });
}

TEST(PageArguments, RegisterRequestAndConsentsUpdate) {
    // birth_year is a signed 32-bit number, so 2147483648 is one above the largest value and
    // counts as an invalid value, while 1990.5 is of the wrong type altogether.
    expect_wire_cases<RegisterRequest>({
        reads("all six",
              R"({"email":"a@b.c","password":"pw","display_name":"Ann","birth_year":1990,"country":"de","accept_terms":true})",
              R"({"email":"a@b.c","password":"pw","display_name":"Ann","birth_year":1990,"country":"de","accept_terms":true})"),
        fails("a year beyond 32 bits",
              R"({"email":"a@b.c","password":"pw","display_name":"Ann","birth_year":2147483648,"country":"de","accept_terms":true})",
              "invalid value: integer `2147483648`, expected i32"),
        fails("a year with a fraction",
              R"({"email":"a@b.c","password":"pw","display_name":"Ann","birth_year":1990.5,"country":"de","accept_terms":true})",
              "invalid type: floating point `1990.5`, expected i32"),
        fails("terms missing", R"({"email":"a@b.c","password":"pw","display_name":"Ann","birth_year":1990,"country":"de"})",
              "missing field `accept_terms`"),
        fails("array form short", R"(["a@b.c","pw"])", "invalid length 2, expected struct RegisterRequest with 6 elements"),
    });
    // A policy version left out becomes the empty text, but null is refused. analytics has no
    // default, so an update that omits it fails and is not read as a refusal of consent.
    expect_wire_cases<ConsentsUpdate>({
        reads("policy version missing", R"({"ads_personalisation":true,"analytics":false,"marketing_emails":true})",
              R"({"policy_version":"","ads_personalisation":true,"analytics":false,"marketing_emails":true})"),
        fails("analytics missing", R"({"ads_personalisation":true,"marketing_emails":true})", "missing field `analytics`"),
        fails("policy version of null",
              R"({"policy_version":null,"ads_personalisation":true,"analytics":false,"marketing_emails":true})",
              "invalid type: null, expected a string"),
    });
}

// The request body differs from the form read and written above: policy_version is left out, and
// marketing_emails is sent as marketing_email. The two forms therefore can't stand in for each
// other.
TEST(ConsentsUpdate, BodyCarriesTheThreeFlagsOnly) {
    ConsentsUpdate update{"7", true, false, true};
    EXPECT_EQ(json_compact(consents_update_body(update)).value(),
              R"({"ads_personalisation":true,"analytics":false,"marketing_email":true})");
}

// An absent updated_at is written as null, while empty data stays an empty text, so the two remain
// distinct in the output.
TEST(SyncBlob, WrittenInDeclarationOrder) {
    EXPECT_EQ(sync_blob_to_json({"k", 3, "data", std::nullopt}).dump(),
              R"({"key":"k","revision":3,"data":"data","updated_at":null})");
    // This revision is the unsigned 64-bit maximum, beyond what the signed rev of SyncRevision can
    // hold. It must be written in full as a positive integer, which a detour through a signed type
    // would break.
    EXPECT_EQ(sync_blob_to_json({"k", 18446744073709551615u, "", "2024-01-01T00:00:00Z"}).dump(),
              R"({"key":"k","revision":18446744073709551615,"data":"","updated_at":"2024-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace vorn
