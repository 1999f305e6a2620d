#include "account/legal_documents.h"

#include <algorithm>
#include <array>

#include "app/app_state.h"

namespace vorn {

namespace {

// Only these words ever reach the path, so none needs percent-encoding.
constexpr std::array<std::string_view, 3> kKinds = {"terms", "privacy", "cookies"};

}  // namespace

Result<std::string> legal_document_path(std::string_view kind) {
    if (std::ranges::find(kKinds, kind) == kKinds.end()) return fail(AppError::invalid("unknown legal document"));
    return "/legal/" + std::string(kind) + "/current";
}

boost::asio::awaitable<Result<LegalDoc>> legal_get(AppState& st, std::string kind) {
    auto path = legal_document_path(kind);
    if (!path) co_return fail(std::move(path.error()));
    ApiRequest request;
    request.path = std::move(*path);
    // Without the session: the documents are public and must open while signed out.
    auto answer = co_await api_send(*st.api, request);
    if (!answer) co_return fail(std::move(answer.error()));
    co_return read_legal_doc(*answer);
}

}  // namespace vorn
