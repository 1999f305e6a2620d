#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The standard reason phrase of a status ("Bad Request"), or none for a status without one.
std::string_view http_reason_phrase(std::uint16_t status);

// A status as people read it: "400 Bad Request"; "599 <unknown status code>" without a phrase.
std::string http_status_text(std::uint16_t status);

}  // namespace vorn
