#pragma once

// Records of the account area: the signed-in user, the sign-in and refresh answers, the stored
// session, two-factor, deletion, legal, consent, registration, game hand-off and sync records,
// and the short acknowledgement of the public account requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/api_types.h"
#include "api/types/social_types.h"
#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

// The signed-in user.
struct Me {
    std::string id;
    std::string email;
    std::string display_name;
    bool email_verified = false;
    std::optional<std::string> pending_email;  // a new address awaiting confirmation
    bool two_factor_enabled = false;
    bool over_16 = false;
    bool presence_visible = true;
    bool presence_share_server = false;
    std::optional<std::string> created_at;
    std::vector<LinkedMinecraft> minecraft;
    std::optional<std::string> avatar_url;
    std::optional<std::string> avatar_url_small;
    bool early_supporter = false;

    friend bool operator==(const Me&, const Me&) = default;
};

// The session part of the sign-in and refresh answers. Every field may be missing; whether the
// tokens are there is the session code's question.
struct TokenResp {
    std::optional<std::string> session_id;
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_in = 0;  // seconds
    std::optional<std::string> csrf_token;

    friend bool operator==(const TokenResp&, const TokenResp&) = default;
};

// The answer of POST /auth/login: `user` beside the token fields, which stand at the top level.
struct LoginResp {
    Me user;
    TokenResp tokens;

    friend bool operator==(const LoginResp&, const LoginResp&) = default;
};

// The one session with the service, in memory and in the credential store.
struct StoredSession {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_at = 0;  // whole seconds since 1970; 0: not known, never refreshed ahead

    friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

// The first answer of the Minecraft link.
struct LinkStart {
    std::string nonce;
    std::string server_id;
    std::int64_t expires_in = 0;

    friend bool operator==(const LinkStart&, const LinkStart&) = default;
};

struct TwoFactorSetup {
    std::string secret;
    std::string otpauth_url;
    std::optional<std::string> qr_svg;

    friend bool operator==(const TwoFactorSetup&, const TwoFactorSetup&) = default;
};

struct TwoFactorEnabled {
    std::vector<std::string> recovery_codes;

    friend bool operator==(const TwoFactorEnabled&, const TwoFactorEnabled&) = default;
};

struct DeletionScheduled {
    std::string scheduled_for;  // older services call it `purge_after`

    friend bool operator==(const DeletionScheduled&, const DeletionScheduled&) = default;
};

// A new account, as the page gives it.
struct RegisterRequest {
    std::string email;
    std::string password;
    std::string display_name;
    std::int32_t birth_year = 0;
    std::string country;
    bool accept_terms = false;

    friend bool operator==(const RegisterRequest&, const RegisterRequest&) = default;
};

// The user's privacy choices, as the page gives them.
struct ConsentsUpdate {
    std::string policy_version;
    bool ads_personalisation = false;
    bool analytics = false;
    bool marketing_emails = false;

    friend bool operator==(const ConsentsUpdate&, const ConsentsUpdate&) = default;
};

struct ConsentsResp {
    std::optional<std::string> current_policy_version;
    bool personalised_ads_allowed = false;
    std::vector<ConsentState> consents;

    friend bool operator==(const ConsentsResp&, const ConsentsResp&) = default;
};

// One legal document. Older services send `effective_at` and `content_md`.
struct LegalDoc {
    std::string kind;
    std::string version;
    std::optional<std::string> published_at;
    std::optional<std::string> url;
    std::string body_markdown;

    friend bool operator==(const LegalDoc&, const LegalDoc&) = default;
};

// The one-time code the game receives at launch.
struct Handoff {
    std::string code;

    friend bool operator==(const Handoff&, const Handoff&) = default;
};

struct SyncRevision {
    std::int64_t rev = 0;

    friend bool operator==(const SyncRevision&, const SyncRevision&) = default;
};

// One synced text blob as the page receives it; only ever written.
struct SyncBlob {
    std::string key;
    std::uint64_t revision = 0;
    std::string data;
    std::optional<std::string> updated_at;  // UTC time stamp

    friend bool operator==(const SyncBlob&, const SyncBlob&) = default;
};

// The acknowledgement of the public account requests and of a friend request.
struct Accepted {
    std::string status;

    friend bool operator==(const Accepted&, const Accepted&) = default;
};

template <>
struct JsonRecord<Me> {
    static constexpr std::string_view name = "Me";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        required("id", &Me::id), required("email", &Me::email), required("display_name", &Me::display_name),
        defaulted("email_verified", &Me::email_verified), optional("pending_email", &Me::pending_email),
        defaulted("two_factor_enabled", &Me::two_factor_enabled), defaulted("over_16", &Me::over_16),
        defaulted("presence_visible", &Me::presence_visible),
        defaulted("presence_share_server", &Me::presence_share_server), optional("created_at", &Me::created_at),
        null_defaulted("minecraft", &Me::minecraft).with_alias("minecraft_accounts"),
        optional("avatar_url", &Me::avatar_url), optional("avatar_url_small", &Me::avatar_url_small),
        defaulted("early_supporter", &Me::early_supporter));
};

template <>
struct JsonRecord<TokenResp> {
    static constexpr std::string_view name = "TokenResp";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        optional("session_id", &TokenResp::session_id), optional("access_token", &TokenResp::access_token),
        optional("refresh_token", &TokenResp::refresh_token), defaulted("expires_in", &TokenResp::expires_in),
        optional("csrf_token", &TokenResp::csrf_token));
};

// Read by hand: `user` as it comes, and the same object once more as the token fields.
template <>
struct JsonCodec<LoginResp> {
    static constexpr std::string_view expecting = "struct LoginResp";
    static ReadStatus read(const JsonReadContext& ctx, const Json& in, LoginResp& out);
};

template <>
struct JsonRecord<StoredSession> {
    static constexpr std::string_view name = "StoredSession";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("access_token", &StoredSession::access_token),
                                                   required("refresh_token", &StoredSession::refresh_token),
                                                   required("expires_at", &StoredSession::expires_at));
};

template <>
struct JsonRecord<LinkStart> {
    static constexpr std::string_view name = "LinkStart";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("nonce", &LinkStart::nonce),
                                                   required("server_id", &LinkStart::server_id),
                                                   defaulted("expires_in", &LinkStart::expires_in));
};

template <>
struct JsonRecord<TwoFactorSetup> {
    static constexpr std::string_view name = "TwoFactorSetup";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("secret", &TwoFactorSetup::secret),
                                                   required("otpauth_url", &TwoFactorSetup::otpauth_url),
                                                   optional("qr_svg", &TwoFactorSetup::qr_svg));
};

template <>
struct JsonRecord<TwoFactorEnabled> {
    static constexpr std::string_view name = "TwoFactorEnabled";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(defaulted("recovery_codes", &TwoFactorEnabled::recovery_codes));
};

template <>
struct JsonRecord<DeletionScheduled> {
    static constexpr std::string_view name = "DeletionScheduled";
    static constexpr bool array_form = true;
    static constexpr auto fields =
        std::make_tuple(required("scheduled_for", &DeletionScheduled::scheduled_for).with_alias("purge_after"));
};

template <>
struct JsonRecord<RegisterRequest> {
    static constexpr std::string_view name = "RegisterRequest";
    static constexpr bool array_form = true;
    using R = RegisterRequest;
    static constexpr auto fields = std::make_tuple(
        required("email", &R::email), required("password", &R::password), required("display_name", &R::display_name),
        required("birth_year", &R::birth_year), required("country", &R::country),
        required("accept_terms", &R::accept_terms));
};

template <>
struct JsonRecord<ConsentsUpdate> {
    static constexpr std::string_view name = "ConsentsUpdate";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        defaulted("policy_version", &ConsentsUpdate::policy_version),
        required("ads_personalisation", &ConsentsUpdate::ads_personalisation),
        required("analytics", &ConsentsUpdate::analytics),
        required("marketing_emails", &ConsentsUpdate::marketing_emails));
};

template <>
struct JsonRecord<ConsentsResp> {
    static constexpr std::string_view name = "ConsentsResp";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        optional("current_policy_version", &ConsentsResp::current_policy_version),
        defaulted("personalised_ads_allowed", &ConsentsResp::personalised_ads_allowed),
        defaulted("consents", &ConsentsResp::consents));
};

template <>
struct JsonRecord<LegalDoc> {
    static constexpr std::string_view name = "LegalDoc";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(
        required("kind", &LegalDoc::kind), required("version", &LegalDoc::version),
        optional("published_at", &LegalDoc::published_at).with_alias("effective_at"), optional("url", &LegalDoc::url),
        null_defaulted("body_markdown", &LegalDoc::body_markdown).with_alias("content_md"));
};

template <>
struct JsonRecord<Handoff> {
    static constexpr std::string_view name = "Handoff";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("code", &Handoff::code));
};

template <>
struct JsonRecord<SyncRevision> {
    static constexpr std::string_view name = "SyncRevision";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("rev", &SyncRevision::rev));
};

template <>
struct JsonRecord<SyncBlob> {
    static constexpr std::string_view name = "SyncBlob";
    static constexpr auto fields =
        std::make_tuple(required("key", &SyncBlob::key), required("revision", &SyncBlob::revision),
                        required("data", &SyncBlob::data), optional("updated_at", &SyncBlob::updated_at));
};

template <>
struct JsonRecord<Accepted> {
    static constexpr std::string_view name = "Accepted";
    static constexpr bool array_form = true;
    static constexpr auto fields = std::make_tuple(required("status", &Accepted::status));
};

// ---- readers of service answers (an empty body or a 204 reads as null and fails) ---------------

Result<Me> read_me(const ApiResponse& response);
Result<LoginResp> read_login_resp(const ApiResponse& response);
Result<TokenResp> read_token_resp(const ApiResponse& response);
Result<LinkStart> read_link_start(const ApiResponse& response);
Result<TwoFactorSetup> read_two_factor_setup(const ApiResponse& response);
Result<TwoFactorEnabled> read_two_factor_enabled(const ApiResponse& response);
Result<DeletionScheduled> read_deletion_scheduled(const ApiResponse& response);
Result<ConsentsResp> read_consents_resp(const ApiResponse& response);
Result<LegalDoc> read_legal_doc(const ApiResponse& response);
Result<Handoff> read_handoff(const ApiResponse& response);
Result<SyncRevision> read_sync_revision(const ApiResponse& response);
Result<Accepted> read_accepted(const ApiResponse& response);

// `Me` from a value already parsed (without a context the value cannot hold repeated keys).
std::expected<Me, ReadError> read_me_value(const Json& value, const JsonReadContext& ctx = {});

// ---- writers ------------------------------------------------------------------------------------

// All fourteen keys; an absent text as null, the list always under `minecraft`.
OrderedJson me_to_json(const Me& me);
OrderedJson sync_blob_to_json(const SyncBlob& blob);

// The body of PUT /me/consents: the three flags under the purpose names of the service (note the
// singular "marketing_email"); the policy version is not sent.
Json consents_update_body(const ConsentsUpdate& update);

}  // namespace vorn
