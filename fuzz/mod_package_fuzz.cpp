// Feeds one input, taken as the bytes of a ".vornm" file, to the mod package check that every
// package passes (imports, downloads and the folder scan of every listing). Besides crashes, leaks
// and undefined behaviour it checks the promises the callers rely on: an accepted package has an id
// that may become part of a file name and a version that is not blank, and every refusal is one of
// the kinds the check names.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fsutil/unicode_text.h"
#include "mods/mod_metadata.h"
#include "mods/mod_package.h"

namespace vorn {
namespace {

[[noreturn]] void broken_promise(const char* what, std::string_view detail) {
    std::fprintf(stderr, "mod_package_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check_package(std::string_view input) {
    auto verified = verify_mod_package(input);
    if (verified) {
        if (!is_valid_mod_id(verified->id)) broken_promise("accepted id", verified->id);
        if (trim_unicode(verified->version).empty()) broken_promise("accepted blank version", verified->version);
        return;
    }
    const ErrorKind kind = verified.error().kind;
    if (kind != ErrorKind::Invalid && kind != ErrorKind::Io && kind != ErrorKind::Integrity) {
        broken_promise("unexpected error kind", verified.error().detail);
    }
}

}  // namespace
}  // namespace vorn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::check_package(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
