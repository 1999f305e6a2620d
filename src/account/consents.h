#pragma once

// The user's three privacy choices as one compact record, derived from the service's consent
// records, and the installation's note that the consent prompt has been answered.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/types/account_types.h"
#include "app/app_error.h"

namespace vorn {

struct AppState;

struct Consents {
    std::string policy_version;
    bool ads_personalisation = false;
    bool analytics = false;
    bool marketing_emails = false;
    std::optional<std::string> updated_at;
    bool personalised_ads_allowed = false;
    bool outdated = false;  // a choice is missing or was made under another policy version

    friend bool operator==(const Consents&, const Consents&) = default;
};

template <>
struct JsonRecord<Consents> {
    static constexpr std::string_view name = "Consents";
    using C = Consents;
    static constexpr auto fields = std::make_tuple(
        required("policy_version", &C::policy_version), required("ads_personalisation", &C::ads_personalisation),
        required("analytics", &C::analytics), required("marketing_emails", &C::marketing_emails),
        optional("updated_at", &C::updated_at), required("personalised_ads_allowed", &C::personalised_ads_allowed),
        required("outdated", &C::outdated));
};

Consents consents_from_resp(ConsentsResp resp);
OrderedJson serialize_consents(const Consents& consents);

boost::asio::awaitable<Result<Consents>> consents_get(AppState& st);
boost::asio::awaitable<Result<Consents>> consents_set(AppState& st, ConsentsUpdate update);

}  // namespace vorn
