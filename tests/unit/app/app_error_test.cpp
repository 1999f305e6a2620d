/*
 * Checks what an AppError looks like from outside: its JSON form, its kind name, its debug text
 * and its message, and how failures of lower layers are turned into one. The errors come either
 * from the named makers on AppError or from the error_from_ functions for I/O, archives,
 * background tasks, JSON and HTTP. Texts are mostly compared in full, so a changed wording has to
 * be changed here too.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>

#include "app/app_error.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

// One error and its expected compact JSON. The comparison is on the dumped text, so key order and
// spacing count as well as the values.
struct JsonFormCase {
    const char* label;
    AppError error;
    const char* json;
};

TEST(AppError, JsonFormsHaveAscendingKeysAndKindSpecificMembers) {
    // The raw strings use the delimiter j because the network message ends in a bracket followed
    // by a quote, which would close a plain raw string early. Keys come in alphabetical order, so
    // code stands before kind in the api form. Members that belong to a kind stay even when they
    // say nothing: an empty code is written as "" and a missing delay as null. The xbox code goes
    // in as a number, here one above the signed 32-bit range, and comes out as text.
    const JsonFormCase cases[] = {
        {"cancelled is kind and message only", AppError::cancelled(), R"j({"kind":"cancelled","message":"Cancelled"})j"},
        {"api writes status and an empty code", AppError::api(404, "", "Not found"),
         R"j({"code":"","kind":"api","message":"Not found","status":404})j"},
        {"rate limit without delay is null", AppError::rate_limited(std::nullopt),
         R"j({"kind":"rate_limited","message":"Too many attempts - try again in a moment","retry_after":null})j"},
        {"rate limit with delay", AppError::rate_limited(30),
         R"j({"kind":"rate_limited","message":"Too many attempts - try again in a moment","retry_after":30})j"},
        {"xbox code is a text", AppError::xbox(2148916227ULL, "No Xbox profile"),
         R"j({"code":"2148916227","kind":"xbox","message":"No Xbox profile"})j"},
        {"reauth names who", AppError::reauth_required("your Microsoft account"),
         R"j({"kind":"reauth_required","message":"Sign in to your Microsoft account again"})j"},
        {"network wraps its detail", AppError::network("timed out"),
         R"j({"kind":"network","message":"Can't reach the Vorn servers (timed out)"})j"},
        {"unauthorized ignores detail", AppError::of(ErrorKind::Unauthorized, "ignored"),
         R"j({"kind":"unauthorized","message":"Your session has expired - please sign in again"})j"},
        {"io", AppError::io("No such file or directory"),
         R"j({"kind":"io","message":"File error: No such file or directory"})j"},
        {"plain kinds show their text", AppError::not_configured("Microsoft sign-in is not set up"),
         R"j({"kind":"not_configured","message":"Microsoft sign-in is not set up"})j"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_error_to_json(c.error).dump(), c.json) << c.label;
    }
}

// Names with several words are the ones to watch: TwoFactorRequired has to become
// two_factor_required, with an underscore before each inner capital. The same names appear as
// "kind" in the JSON form.
TEST(AppError, EveryKindHasItsSnakeCaseName) {
    const std::pair<ErrorKind, const char*> names[] = {
        {ErrorKind::Network, "network"},
        {ErrorKind::TwoFactorRequired, "two_factor_required"},
        {ErrorKind::NoMinecraftAccount, "no_minecraft_account"},
        {ErrorKind::NotConfigured, "not_configured"},
        {ErrorKind::Internal, "internal"},
    };
    for (const auto& [kind, name] : names) EXPECT_EQ(error_kind_name(kind), name);
}

// The shape depends on what the variant holds: named fields go in braces, a single text in round
// brackets, and a variant with no data is its bare name. Texts are quoted, and a missing delay is
// shown as None, where the JSON form has null.
TEST(AppError, DebugFormNamesVariantAndFields) {
    EXPECT_EQ(app_error_debug(AppError::api(404, "not_found", "Not found")),
              R"(Api { status: 404, code: "not_found", message: "Not found" })");
    EXPECT_EQ(app_error_debug(AppError::rate_limited(std::nullopt)), "RateLimited { retry_after: None }");
    EXPECT_EQ(app_error_debug(AppError::cancelled()), "Cancelled");
    EXPECT_EQ(app_error_debug(AppError::io("gone")), R"(Io("gone"))");
}

// Each layer adds its own prefix to the detail it is given. A bad archive is Invalid rather than
// Io, since the fault lies in the package and not in reading the file. The "malformed data: "
// prefix is the one that the response readers for the social types show as well.
TEST(AppError, LowerLayerConversions) {
    auto io = error_from_io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(io.kind, ErrorKind::Io);
    EXPECT_EQ(app_error_message(io), "File error: No such file or directory");

    auto zip = error_from_zip("Not a zip archive");
    EXPECT_EQ(zip.kind, ErrorKind::Invalid);
    EXPECT_EQ(app_error_message(zip), "not a valid package: Not a zip archive");

    EXPECT_EQ(app_error_message(error_from_join("task cancelled")), "background task failed: task cancelled");
    EXPECT_EQ(app_error_message(error_from_json("missing field `id`")), "malformed data: missing field `id`");
}

TEST(AppError, ArchiveThatDoesNotOpenIsAnInvalidPackage) {
    testing::TempDir dir;
    auto file = dir / "broken.vornm";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // text is therefore on disk before zip_open looks at the file.
    std::ofstream(file) << "this is not a zip archive";
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
    ASSERT_EQ(archive, nullptr);
    // This overload takes the number that zip_open stored in code, while the test above passes a
    // text. When opening fails there is no archive handle to close.
    auto e = error_from_zip(code);
    EXPECT_EQ(e.kind, ErrorKind::Invalid);
    EXPECT_TRUE(app_error_message(e).starts_with("not a valid package: ")) << app_error_message(e);
    // The rest of the message comes from the archive library, so its wording is not fixed here. It
    // only has to be there, so that the prefix never stands alone.
    EXPECT_GT(app_error_message(e).size(), std::string_view("not a valid package: ").size());
}

// Each detail is checked together with the address of the request, which the failure carries as
// its third member. Time-out and connect failures drop their detail for a fixed phrase, so a host
// or port in it cannot get through.
TEST(AppError, HttpFailuresNeverShowTheAddress) {
    const std::string url = "https://api.vornclient.com/v1/me?x=1";
    struct Case {
        const char* label;
        HttpFailure failure;
        ErrorKind kind;
        const char* message;
    };
    // For the Other class the detail is kept but cleaned. The whole phrase "for url (...)" goes,
    // which leaves "error sending request: TLS handshake failed", and a host standing alone goes
    // together with its quotes and the space before it. A decode failure means that an answer did
    // arrive, so it is Internal instead of Network and keeps its detail.
    const Case cases[] = {
        {"time-out wins over connect", {HttpFailureClass::Timeout, "Connection timed out after 10001 ms", url},
         ErrorKind::Network, "Can't reach the Vorn servers (timed out)"},
        {"refused connection", {HttpFailureClass::Connect, "Failed to connect to api.vornclient.com port 443", url},
         ErrorKind::Network, "Can't reach the Vorn servers (connection failed)"},
        {"other failure loses url and host",
         {HttpFailureClass::Other, "error sending request for url (https://api.vornclient.com/v1/me?x=1): TLS handshake failed", url},
         ErrorKind::Network, "Can't reach the Vorn servers (error sending request: TLS handshake failed)"},
        {"host alone is removed too",
         {HttpFailureClass::Other, "SSL: no alternative certificate subject name matches target host name 'api.vornclient.com'", url},
         ErrorKind::Network, "Can't reach the Vorn servers (SSL: no alternative certificate subject name matches target host name)"},
        {"decode failure is internal", {HttpFailureClass::Decode, "expected value at line 1 column 1", url},
         ErrorKind::Internal, "unexpected response from server: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto e = error_from_http(c.failure);
        EXPECT_EQ(e.kind, c.kind) << c.label;
        EXPECT_EQ(app_error_message(e), c.message) << c.label;
    }
}

}  // namespace
}  // namespace vorn
