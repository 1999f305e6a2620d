#pragma once

// Turning time-based one-time codes on and off for the account. The service keeps the secret and
// the state; the launcher only draws the set-up's QR code.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// The set-up with the locally drawn picture in `qr_svg`; what the service sent there stays only
// when the URL does not fit a QR code.
TwoFactorSetup with_local_qr(TwoFactorSetup setup);

boost::asio::awaitable<Result<TwoFactorSetup>> auth_2fa_enable(AppState& st, std::string password);
boost::asio::awaitable<Result<TwoFactorEnabled>> auth_2fa_verify(AppState& st, std::string code);
boost::asio::awaitable<Result<void>> auth_2fa_disable(AppState& st, std::string password, std::string code);

}  // namespace vorn
