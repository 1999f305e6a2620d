#include "account/consents.h"

#include <array>

#include "api/typed_requests.h"
#include "app/app_state.h"

namespace vorn {

namespace {

constexpr std::string_view kConsentsPath = "/me/consents";

// The purposes the user chooses, in the order every derivation visits them, with the flag each
// one sets. The service's third purpose is singular although the page's flag is plural.
struct Purpose {
    std::string_view service_name;
    bool Consents::*flag;
};
constexpr std::array<Purpose, 3> kPurposes = {{
    {"ads_personalisation", &Consents::ads_personalisation},
    {"analytics", &Consents::analytics},
    {"marketing_email", &Consents::marketing_emails},
}};

// Only the first record of a purpose counts; later ones are history.
const ConsentState* first_record(const ConsentsResp& resp, std::string_view purpose) {
    for (const auto& record : resp.consents) {
        if (record.purpose == purpose) return &record;
    }
    return nullptr;
}

}  // namespace

Consents consents_from_resp(ConsentsResp resp) {
    Consents out;
    out.policy_version = resp.current_policy_version.value_or("");
    out.personalised_ads_allowed = resp.personalised_ads_allowed;
    for (const Purpose& purpose : kPurposes) {
        const ConsentState* record = first_record(resp, purpose.service_name);
        out.*purpose.flag = record != nullptr && record->granted;
        // Texts compared byte by byte; of two equal ones the later purpose's is kept.
        if (record != nullptr && record->at && (!out.updated_at || *record->at >= *out.updated_at)) {
            out.updated_at = record->at;
        }
        const std::optional<std::string> version = record != nullptr ? record->policy_version : std::nullopt;
        if (version != resp.current_policy_version) out.outdated = true;
    }
    return out;
}

OrderedJson serialize_consents(const Consents& consents) { return write_json(consents); }

boost::asio::awaitable<Result<Consents>> consents_get(AppState& st) {
    auto resp = co_await api_authed_consents(*st.api, HttpMethod::Get, std::string(kConsentsPath));
    if (!resp) co_return fail(std::move(resp.error()));
    co_return consents_from_resp(std::move(*resp));
}

boost::asio::awaitable<Result<Consents>> consents_set(AppState& st, ConsentsUpdate update) {
    auto resp = co_await api_authed_consents(*st.api, HttpMethod::Put, std::string(kConsentsPath),
                                             consents_update_body(update));
    if (!resp) co_return fail(std::move(resp.error()));
    Consents consents = consents_from_resp(std::move(*resp));
    // The service has stored the choice; a settings file that cannot be written fails the command
    // so that the prompt comes back and the choice is sent again.
    auto saved = st.settings->update([](LauncherSettings& s) { s.consent_prompt_answered = true; });
    if (!saved) co_return fail(std::move(saved.error()));
    co_return consents;
}

}  // namespace vorn
