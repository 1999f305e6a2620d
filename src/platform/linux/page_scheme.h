#pragma once

#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vorn {

// The embedded page is served from its own secure origin, vorn://app.
inline constexpr std::string_view kPageScheme = "vorn";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kEmbeddedPageUrl = "vorn://app/index.html";

// Makes `context` answer vorn://app/<path> from the embedded asset table, with the page's
// content security policy on HTML. The scheme counts as secure and may be used with CORS, so
// the page's module scripts load from it.
void register_page_scheme(WebKitWebContext* context);

// Whether `url` lies on the same origin (scheme, host, port) as `page_url`.
bool same_page_origin(std::string_view page_url, std::string_view url);

}  // namespace vorn
