/*
 * Serves the embedded page to WebKit under its own URI scheme and compares the origins of URLs.
 * register_page_scheme hands answer_page_request to the web context, which calls it for requests
 * to the scheme; it refuses other hosts and answers the rest from the embedded assets.
 * same_page_origin works apart from this, on the scheme, host and port that origin_of takes from
 * each URL.
 */
#include "platform/linux/page_scheme.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "app/embedded_assets.h"

namespace vorn {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;

    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    std::string text(url);
    // Normalising the scheme makes "http://h/" and "http://h:80/" the same origin.
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
    if (!uri) return std::nullopt;
    Origin out;
    out.scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    out.host = host ? host : "";
    // A scheme without a known default port gives -1 when the URL names none, so two such vorn
    // URLs still compare equal.
    out.port = g_uri_get_port(uri);
    // The scheme and host pointers belong to uri, so they are copied into out before this releases
    // it.
    g_uri_unref(uri);
    for (auto& c : out.scheme) c = g_ascii_tolower(c);
    for (auto& c : out.host) c = g_ascii_tolower(c);
    return out;
}

std::string request_host(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    const char* host = g_uri_get_host(uri);
    std::string out = host ? host : "";
    g_uri_unref(uri);
    return out;
}

void answer_page_request(WebKitURISchemeRequest* request, gpointer) {
    // A URL that does not parse gives an empty host and is refused here as well.
    if (request_host(request) != kPageHost) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    ServedAsset served = serve_embedded_asset(path ? path : "/");
    const auto size = static_cast<gssize>(served.body.size());
    // The stream gets its own copy of the body, released with g_free, because WebKit may read it
    // after this function has returned and served is gone.
    GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(served.body.data(), served.body.size()),
                                                                size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header set replaces what set_content_type gave; without the type in it, the page's
    // style sheet would be refused under nosniff.
    soup_message_headers_append(headers, "Content-Type", served.mime.c_str());
    for (const auto& [name, value] : served.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes ownership of the headers, so they are not released below as the response
    // and the stream are.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_page_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool same_page_origin(std::string_view page_url, std::string_view url) {
    auto page = origin_of(page_url);
    auto other = origin_of(url);
    // Both URLs must parse: two that fail to do so do not count as the same origin.
    return page && other && *page == *other;
}

}  // namespace vorn
