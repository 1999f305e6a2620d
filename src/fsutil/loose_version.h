#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// A version text read tolerantly: "MAJOR.MINOR...[-PRE][+BUILD]" with any number of numeric parts.
// Texts that do not have this form stay comparable through `raw`. Two values are the same version
// when `compare_loose_versions` calls them equal ("1.2" and "1.2.0"), so there is no operator==.
struct LooseVersion {
    std::string raw;                   // the input without surrounding white space, build part kept
    std::vector<std::uint64_t> parts;  // empty unless valid
    std::optional<std::string> pre;    // after the first "-" of the core; never set unless valid
    bool valid = false;
};

LooseVersion parse_loose_version(std::string_view text);

// A total order: numeric parts (missing ones count as 0), then a release above its pre-releases,
// then pre-release identifiers; the raw texts by bytes when either side is invalid.
std::strong_ordering compare_loose_versions(const LooseVersion& a, const LooseVersion& b);

}  // namespace vorn
