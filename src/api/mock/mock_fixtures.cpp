#include "api/mock/mock_fixtures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "api/mock/mock_backend.h"

// Placed in the program by the assembler file that the build generates from fixtures.json.
extern "C" const char vorn_mock_fixtures[];
extern "C" const std::uint64_t vorn_mock_fixtures_size;

namespace vorn {

namespace {

constexpr std::string_view kFixturesInvariant = "mock/fixtures.json is valid JSON";

Json parse_fixtures_or_die() {
    auto parsed = parse_json_doc(mock_fixtures_text());
    if (!parsed) {
        // The document is part of the build; if it does not parse, the build itself is broken.
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kFixturesInvariant.size()), kFixturesInvariant.data(),
                     parsed.error().c_str());
        std::abort();
    }
    return std::move(parsed->value);
}

}  // namespace

std::string_view mock_fixtures_text() {
    return {vorn_mock_fixtures, static_cast<std::size_t>(vorn_mock_fixtures_size)};
}

const Json& load_fixtures() {
    static const Json fixtures = parse_fixtures_or_die();
    return fixtures;
}

}  // namespace vorn
