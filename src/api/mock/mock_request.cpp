#include "api/mock/mock_request.h"

#include <algorithm>
#include <memory>

#include <glib.h>

#include "api/mock/mock_json.h"
#include "api/mock/mock_state.h"
#include "fsutil/time.h"

namespace vorn {

namespace {

// GLib's space test leaves out two characters that Unicode counts as white space.
constexpr gunichar kLineTabulation = 0x0B;
constexpr gunichar kNextLine = 0x85;

bool is_unicode_white_space(gunichar c) { return g_unichar_isspace(c) || c == kLineTabulation || c == kNextLine; }

bool is_invalid(gunichar c) { return c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2); }

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GlibText = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

MockRequest mock_request_view(HttpMethod method, std::string_view path, const ApiBody& body,
                              const HttpHeaders& extra_headers, const std::optional<std::string>& bearer) {
    static const Json kNoFields;
    MockRequest request;
    request.method = method;

    const std::size_t question = path.find('?');
    request.path = path.substr(0, question);
    if (question != std::string_view::npos) request.query = path.substr(question + 1);

    std::string_view inner = request.path;
    while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t slash = inner.find('/', start);
        request.segments.push_back(inner.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    const auto* json = std::get_if<ApiBody::JsonValue>(&body.content);
    request.body = json ? &json->value : &kNoFields;
    request.raw_body = &body;
    request.extra_headers = &extra_headers;
    request.has_bearer = bearer.has_value();
    request.authorised = bearer && bearer->starts_with(kMockAccessTokenPrefix);
    return request;
}

std::string_view body_text(const MockRequest& request, std::string_view key) {
    return json_str_or_empty(*request.body, key);
}

bool body_true(const MockRequest& request, std::string_view key) { return json_is_true(*request.body, key); }

std::string_view trim_unicode(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end) {
        const gunichar c = g_utf8_get_char_validated(begin, end - begin);
        if (is_invalid(c) || !is_unicode_white_space(c)) break;
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr) last = begin;
        const gunichar c = g_utf8_get_char_validated(last, end - last);
        if (is_invalid(c) || g_utf8_next_char(last) != end || !is_unicode_white_space(c)) break;
        end = last;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::string lowercase_unicode(std::string_view text) {
    if (text.empty()) return {};  // an empty view may have no storage at all, which GLib refuses
    const GlibText valid{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
    const GlibText lower{g_utf8_strdown(valid.get(), -1)};
    return lower.get();
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        p = is_invalid(c) ? p + 1 : g_utf8_next_char(p);
        ++count;
    }
    return count;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return g_ascii_tolower(x) == g_ascii_tolower(y); });
}

std::string mock_now_text() { return format_utc_iso8601(unix_now()); }

}  // namespace vorn
