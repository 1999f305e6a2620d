/*
 * Drives the three steps of two-factor sign-in against the service: starting the set-up,
 * confirming it with a code and turning it off. Starting needs the password and returns a set-up
 * whose picture is replaced by one drawn here. Confirming sends a normalised code and returns the
 * recovery codes, while turning off needs both password and code. No state is kept between the
 * calls.
 */
#include "account/two_factor.h"

#include "account/account_input.h"
#include "account/qr_picture.h"
#include "api/session.h"
#include "api/typed_requests.h"
#include "app/app_state.h"

namespace vorn {

namespace {

constexpr std::string_view kEnablePath = "/auth/2fa/enable";
constexpr std::string_view kVerifyPath = "/auth/2fa/verify";
constexpr std::string_view kDisablePath = "/auth/2fa/disable";
constexpr std::string_view kConfirmPassword = "Enter your password to confirm";

// For the requests whose answer body is read here, which go through api_send_authed as a complete
// ApiRequest.
ApiRequest post(std::string_view path, Json body) {
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.path = std::string(path);
    request.body = ApiBody::json(std::move(body));
    return request;
}

// The verifying answer must carry the codes: a set-up that ends without them would leave the
// user with two-factor on and nothing to recover with.
struct VerifyAnswer {
    std::vector<std::string> recovery_codes;
};

}  // namespace

// Tells the JSON reader how to fill VerifyAnswer. It has to stand before auth_2fa_verify, because
// a specialisation must be declared before the first use that would instantiate the general
// template.
template <>
struct JsonRecord<VerifyAnswer> {
    static constexpr std::string_view name = "TwoFactorEnabled";
    static constexpr auto fields = std::make_tuple(required("recovery_codes", &VerifyAnswer::recovery_codes));
};

TwoFactorSetup with_local_qr(TwoFactorSetup setup) {
    // A URL too long for a QR code gives no picture and leaves the field as it came, so the set-up
    // itself does not fail.
    if (auto picture = otpauth_qr_data_url(setup.otpauth_url)) setup.qr_svg = std::move(*picture);
    return setup;
}

boost::asio::awaitable<Result<TwoFactorSetup>> auth_2fa_enable(AppState& st, std::string password) {
    // An empty password is refused locally and no request is made.
    if (password.empty()) co_return fail(AppError::invalid(std::string(kConfirmPassword)));
    Json body{{"password", std::move(password)}};
    auto answer = co_await api_send_authed(*st.api, post(kEnablePath, std::move(body)));
    if (!answer) co_return fail(std::move(answer.error()));
    auto setup = read_two_factor_setup(*answer);
    if (!setup) co_return fail(std::move(setup.error()));
    co_return with_local_qr(std::move(*setup));
}

boost::asio::awaitable<Result<TwoFactorEnabled>> auth_2fa_verify(AppState& st, std::string code) {
    Json body{{"code", normalise_code(code)}};
    auto answer = co_await api_send_authed(*st.api, post(kVerifyPath, std::move(body)));
    if (!answer) co_return fail(std::move(answer.error()));
    // An answer without recovery_codes is an error here even when the service reported success,
    // because the field is marked as required.
    auto read = read_api_answer<VerifyAnswer>(*answer);
    if (!read) co_return fail(std::move(read.error()));
    co_return TwoFactorEnabled{std::move(read->recovery_codes)};
}

boost::asio::awaitable<Result<void>> auth_2fa_disable(AppState& st, std::string password, std::string code) {
    // Only the password is checked locally; an empty or wrong code is for the service to refuse.
    if (password.empty()) co_return fail(AppError::invalid(std::string(kConfirmPassword)));
    Json body{{"code", normalise_code(code)}, {"password", std::move(password)}};
    auto answer = co_await api_authed_value(*st.api, HttpMethod::Post, std::string(kDisablePath), std::move(body));
    if (!answer) co_return fail(std::move(answer.error()));
    co_return Result<void>{};
}

}  // namespace vorn
