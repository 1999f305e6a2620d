#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_types.h"
#include "app/app_error.h"
#include "json/json_doc.h"

namespace vorn {

// The service's error body ("application/problem+json"). A body that breaks the reading rules
// counts as the empty problem.
struct Problem {
    std::string type;
    std::string title;
    std::uint16_t status = 0;
    std::optional<std::string> detail;
    std::string code;
    Json others = Json::object();  // every other member, by name
};

Problem read_problem(std::string_view body);

// The one error the launcher reports for a service answer outside 200..299.
AppError map_service_error(std::uint16_t status, const HttpHeaders& headers, std::string_view body, bool bearer_sent);

}  // namespace vorn
