#include "app/app_config.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fsutil/secure_random.h"

namespace vorn {

namespace {

constexpr std::size_t kCspNonceBytes = 16;
constexpr std::string_view kCspDirectiveSeparator = "; ";

}  // namespace

std::string build_content_security_policy(std::string_view nonce) {
    // The shell hands the page its bridge object through WebKit's user scripts, which the policy
    // does not govern, so no script hashes are listed here: the nonce covers the page's own
    // inline markup and nothing else.
    std::string nonce_source = nonce.empty() ? std::string() : fmt::format(" 'nonce-{}'", nonce);
    const std::vector<std::string> directives = {
        "default-src 'self'",
        fmt::format("script-src 'self'{}", nonce_source),
        fmt::format("style-src 'self' 'unsafe-inline'{}", nonce_source),
        "img-src 'self' data: blob: https:",
        "font-src 'self' data:",
        fmt::format("connect-src 'self' ipc: {} https://{} https://{} https://{}", kIpcHttpOrigin,
                    kSkinTextureHost, kCdnHost, kApiHost),
        "frame-src https:",
        "media-src 'none'",
        "object-src 'none'",
        "base-uri 'self'",
        "form-action 'none'",
    };
    return fmt::format("{}", fmt::join(directives, kCspDirectiveSeparator));
}

std::string make_csp_nonce() { return secure_random_base64(kCspNonceBytes); }

bool page_may_call_shell_op(std::string_view window_label, std::string_view op) {
    return window_label == kMainWindow.label && std::ranges::find(kPageShellOps, op) != kPageShellOps.end();
}

}  // namespace vorn
