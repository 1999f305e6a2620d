#pragma once

#include <string>
#include <string_view>

#include "mods/mod_metadata.h"

namespace vorn {

// Whether a mod's version text satisfies a "depends" or "breaks" value: null holds for every
// version, a text by the requirement grammar, a list when any of its texts holds; every other JSON
// kind holds for none.
bool requirement_matches(const VersionRequirement& requirement, std::string_view version);

// How a requirement reads in a user message: the text itself, the texts of a list joined with
// " or ", "*" for anything else.
std::string requirement_text(const VersionRequirement& requirement);

}  // namespace vorn
