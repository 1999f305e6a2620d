// Feeds one input to the readers of the mod catalogue's answers and to the version requirements.
// The first byte picks the reader: a search page, a mod's detail, a version list, or a
// requirement (the rest split at the first line feed into the requirement, taken as JSON when it
// parses and as a text otherwise, and a version text). Besides crashes and undefined behaviour it
// checks that every record the launcher writes for the page reads back into the same record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/types/social_types.h"
#include "mods/mod_catalog.h"
#include "mods/version_requirement.h"

namespace vorn {
namespace {

[[noreturn]] void broken_promise(const char* what, std::string_view detail) {
    std::fprintf(stderr, "mod_catalog_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

ApiResponse answer(std::string_view body) { return ApiResponse{200, {}, std::string(body), {}}; }

// What the page receives reads back as the same record.
template <typename T, typename Reader>
void check_round_trip(const T& record, Reader read_again, const char* what) {
    const std::string written = write_json(record).dump();
    auto again = read_again(answer(written));
    if (!again) broken_promise(what, again.error().detail);
    if (write_json(*again).dump() != written) broken_promise(what, written);
}

void check_versions(std::string_view body) {
    auto versions = read_mod_versions(answer(body));
    if (!versions) {
        if (versions.error().kind != ErrorKind::Internal) broken_promise("version list error kind", versions.error().detail);
        return;
    }
    for (const auto& version : *versions) {
        if (version.file_name.empty()) broken_promise("empty package file name", version.version);
    }
    check_round_trip(*versions, read_mod_versions, "version list");
}

void check_requirement(std::string_view rest) {
    const auto line_feed = rest.find('\n');
    const std::string_view requirement_part = rest.substr(0, line_feed);
    const std::string_view version = line_feed == std::string_view::npos ? std::string_view{} : rest.substr(line_feed + 1);
    auto parsed = parse_json_doc(requirement_part);
    const Json requirement = parsed ? parsed->value : Json(std::string(requirement_part));
    const bool holds = requirement_matches(requirement, version);
    (void)requirement_text(requirement);
    if (requirement.is_null() && !holds) broken_promise("null requirement refused", version);
    if (requirement.is_string() && requirement.get_ref<const std::string&>() == "*" && !holds)
        broken_promise("star refused", version);
}

void check_input(std::string_view input) {
    if (input.empty()) return;
    const auto selector = static_cast<unsigned char>(input.front()) % 4;
    const std::string_view rest = input.substr(1);
    switch (selector) {
        case 0:
            if (auto page = read_mods_page(answer(rest))) check_round_trip(*page, read_mods_page, "page");
            break;
        case 1:
            if (auto detail = read_mod_detail(answer(rest))) check_round_trip(*detail, read_mod_detail, "detail");
            break;
        case 2: check_versions(rest); break;
        default: check_requirement(rest); break;
    }
}

}  // namespace
}  // namespace vorn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::check_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
