// Feeds one input as the request head that a local client sends to the sign-in's loopback
// listener, and as an address and a form query. Besides crashes, leaks and undefined
// behaviour it checks the listener's promises: a request ends the sign-in only when it carries
// the sign-in's state (so only with status 200), only a code shows the success page, and the
// answer's Content-Length is the page's length.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "microsoft/oauth/redirect_page.h"
#include "fsutil/unicode_text.h"
#include "microsoft/oauth/web_url.h"

namespace vorn {
namespace {

constexpr std::string_view kState = "c3RhdGVzdGF0ZXN0YXRlc3RhdGUxMjM0";

[[noreturn]] void broken_promise(const char* what, std::string_view detail) {
    std::fprintf(stderr, "redirect_request_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void read_as_head(std::string_view input) {
    for (const std::string_view path : {"/auth", "/"}) {
        const auto verdict = judge_redirect_request(input, path, kState);
        if (verdict.outcome && verdict.status != 200) broken_promise("finished without a 200 answer", input);
        if (verdict.success_page != (verdict.outcome && verdict.outcome->has_value())) {
            broken_promise("success page without a code", input);
        }
        if (verdict.outcome && input.find(kState.substr(0, 4)) == std::string_view::npos &&
            input.find('%') == std::string_view::npos) {
            broken_promise("finished without the state", input);
        }
        const auto response = redirect_response(verdict.status, verdict.message, verdict.success_page);
        const auto page = redirect_page_html(verdict.message, verdict.success_page);
        if (!response.ends_with(page) ||
            response.find("Content-Length: " + std::to_string(page.size()) + "\r\n") == std::string::npos) {
            broken_promise("answer length", input);
        }
    }
}

void read_as_address(std::string_view input) {
    if (const auto url = parse_web_url(input); url && !url->path.starts_with('/')) {
        broken_promise("path without its slash", input);
    }
    for (const auto& [name, value] : parse_form_pairs(input)) {
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) broken_promise("form pair not UTF-8", input);
    }
}

}  // namespace
}  // namespace vorn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vorn::read_as_head(input);
    vorn::read_as_address(input);
    return 0;
}
