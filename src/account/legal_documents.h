#pragma once

// The current terms, privacy and cookie policies, readable before signing in.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

// The service path of a document kind, or the refusal of a kind the launcher does not know.
Result<std::string> legal_document_path(std::string_view kind);

boost::asio::awaitable<Result<LegalDoc>> legal_get(AppState& st, std::string kind);

}  // namespace vorn
