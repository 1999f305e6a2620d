/*
 * Turns service answers into account records and writes records back as JSON. Most readers hand
 * the answer straight to the generic reader, which follows the field tables in the header; some
 * answers with secrets take a detour that cleans the error text. The sign-in answer has its own
 * codec because one object holds both the user and the token fields.
 */
#include "api/types/account_types.h"

namespace vorn {

namespace {

// Shared by the lookup and both error texts, so they name the same key.
constexpr std::string_view kUserKey = "user";

// For answers that carry tokens or secrets: the reader's description of a fault loses whatever it
// quotes of the input, so no token can reach an error text.
template <typename T>
Result<T> read_secret_answer(const ApiResponse& response) {
    auto read = read_api_answer<T>(response);
    // Only the description changes; the error is still returned as a failure, and a successful
    // read is untouched.
    if (!read) read.error().detail = without_quoted_input(read.error().detail);
    return read;
}

}  // namespace

// Reads the user first and the tokens second, stopping at the first failure. Missing tokens are
// not an error here; session_from_tokens refuses them later.
ReadStatus JsonCodec<LoginResp>::read(const JsonReadContext& ctx, const Json& in, LoginResp& out) {
    // Without this check a non-object would be reported as a missing `user`, not as a wrong type.
    if (!in.is_object()) return std::unexpected(invalid_type(in, expecting));
    // The parsed object holds one value per key, so a repeat can only be learned from the context.
    if (ctx.key_repeated(in, kUserKey)) return std::unexpected(fmt::format("duplicate field `{}`", kUserKey));
    auto user = in.find(kUserKey);
    if (user == in.end()) return std::unexpected(fmt::format("missing field `{}`", kUserKey));
    if (auto status = read_json_into(ctx, *user, out.user); !status) return status;
    // The token fields stand beside `user`; the token reader skips `user` as a key it does not know.
    return read_json_into(ctx, in, out.tokens);
}

Result<Me> read_me(const ApiResponse& response) { return read_api_answer<Me>(response); }
// A new answer type that carries tokens belongs with read_secret_answer too, or a parse fault
// could quote them.
Result<LoginResp> read_login_resp(const ApiResponse& response) { return read_secret_answer<LoginResp>(response); }
Result<TokenResp> read_token_resp(const ApiResponse& response) { return read_secret_answer<TokenResp>(response); }
Result<LinkStart> read_link_start(const ApiResponse& response) { return read_api_answer<LinkStart>(response); }
Result<TwoFactorSetup> read_two_factor_setup(const ApiResponse& response) {
    return read_secret_answer<TwoFactorSetup>(response);
}
Result<TwoFactorEnabled> read_two_factor_enabled(const ApiResponse& response) {
    return read_api_answer<TwoFactorEnabled>(response);
}
Result<DeletionScheduled> read_deletion_scheduled(const ApiResponse& response) {
    return read_api_answer<DeletionScheduled>(response);
}
Result<ConsentsResp> read_consents_resp(const ApiResponse& response) { return read_api_answer<ConsentsResp>(response); }
Result<LegalDoc> read_legal_doc(const ApiResponse& response) { return read_api_answer<LegalDoc>(response); }
Result<Handoff> read_handoff(const ApiResponse& response) { return read_api_answer<Handoff>(response); }
Result<SyncRevision> read_sync_revision(const ApiResponse& response) { return read_api_answer<SyncRevision>(response); }
Result<Accepted> read_accepted(const ApiResponse& response) { return read_api_answer<Accepted>(response); }

// Gives the raw ReadError, not an AppError as the answer readers do, so the caller decides how to
// report it.
std::expected<Me, ReadError> read_me_value(const Json& value, const JsonReadContext& ctx) {
    return read_json_as<Me>(value, ctx);
}

OrderedJson me_to_json(const Me& me) { return write_json(me); }

OrderedJson sync_blob_to_json(const SyncBlob& blob) { return write_json(blob); }

// Built by hand because write_json would follow the record's own names and send
// "marketing_emails". Flags true, false, true give ads_personalisation true, analytics false and
// marketing_email true.
Json consents_update_body(const ConsentsUpdate& update) {
    return Json{{"ads_personalisation", update.ads_personalisation},
                {"analytics", update.analytics},
                {"marketing_email", update.marketing_emails}};
}

}  // namespace vorn
