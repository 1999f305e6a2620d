#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "json/json_doc.h"

namespace vorn {

// The mock mod catalogue, built from the fixtures' "mods" list. Nothing here changes the mock
// state; times follow the clock, package bytes never change.

// The fixture mod for a slug: exact match first, then once more without a trailing "-{number}"
// (the catalogue's copies). None when neither matches.
const Json* mock_find_mod(std::string_view slug);

// The search page for the raw query text of GET /mods.
Json mock_mods_page(std::string_view query);

// One fixture mod as a catalogue summary.
Json mock_mod_summary(const Json& mod);

// The body of GET /mods/{slug}; `path_slug` is the slug as the request path carried it.
Json mock_mod_detail(const Json& mod, std::string_view path_slug);

// The version objects of a fixture mod, in fixture order; versions that cannot be built are left
// out.
std::vector<Json> mock_mod_versions(const Json& mod);

// One version object; none when `version` is no text or its package cannot be built.
std::optional<Json> mock_mod_version(std::string_view slug, const Json& depends, const Json& mod,
                                     std::size_t position, const Json& version);

// The ".vornm" package of a mock mod version: the same bytes for the same inputs, in every run.
Result<std::string> build_mock_mod_package(std::string_view slug, std::string_view version, const Json& depends);

}  // namespace vorn
