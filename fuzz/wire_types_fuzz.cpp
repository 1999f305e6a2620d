// Feeds one input as the body of every answer the service's wire types are read from, and as the
// news cache file. Besides crashes, leaks and undefined behaviour it checks two promises of the
// readers: a failure is always kind internal "malformed data: ...", and whatever reads is written
// out and reads back as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_types.h"
#include "api/types/account_types.h"
#include "api/types/content_types.h"
#include "api/types/shop_types.h"
#include "api/types/social_types.h"
#include "json/json_doc.h"
#include "json/json_record.h"

namespace vorn {
namespace {

constexpr std::string_view kMalformedPrefix = "malformed data: ";
constexpr std::uint16_t kStatusOk = 200;

[[noreturn]] void broken_promise(const char* what, std::string_view detail) {
    std::fprintf(stderr, "wire_types_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

template <typename T>
void expect_round_trip(const T& value) {
    // The parser only lets valid UTF-8 through, so whatever was read can be written.
    auto text = json_compact(write_json(value));
    if (!text) broken_promise("a record read from text cannot be written", text.error().detail);
    auto again = decode_json_text<T>(*text);
    if (!again) broken_promise("the written form does not read back", again.error().detail);
    if (!(*again == value)) broken_promise("the written form reads back differently", *text);
}

// Records declared field by field are written the way they are read; a record read by hand (the
// sign-in answer) has no writer to hold to that.
template <typename T>
constexpr bool kWrittenAsRead = JsonRecordType<T>;
template <typename T>
constexpr bool kWrittenAsRead<std::vector<T>> = kWrittenAsRead<T>;

template <typename T>
void check(const Result<T>& read) {
    if (read) {
        if constexpr (kWrittenAsRead<T>) expect_round_trip(*read);
        return;
    }
    if (read.error().kind != ErrorKind::Internal || !read.error().detail.starts_with(kMalformedPrefix)) {
        broken_promise("a reader failed with another error", read.error().detail);
    }
}

void read_everything(std::string_view text) {
    // The readers that take a value already parsed.
    if (auto doc = parse_json_doc(text)) {
        const JsonReadContext ctx{&*doc};
        (void)read_me_value(doc->value, ctx);
        (void)read_linked_minecraft(doc->value, ctx);
    }

    const ApiResponse response{kStatusOk, {}, std::string(text), {}};
    check(read_me(response));
    check(read_login_resp(response));
    check(read_token_resp(response));
    check(read_link_start(response));
    check(read_two_factor_setup(response));
    check(read_two_factor_enabled(response));
    check(read_deletion_scheduled(response));
    check(read_consents_resp(response));
    check(read_legal_doc(response));
    check(read_handoff(response));
    check(read_sync_revision(response));
    check(read_accepted(response));
    check(read_friends_resp(response));
    check(read_blocked_list(response));
    check(read_session_list(response));
    check(read_cosmetic_list(response));
    check(read_my_cosmetics(response));
    check(read_shop_catalog(response));
    check(read_payment_methods(response));
    check(read_entitlements(response));
    check(read_news_items(response));
    check(read_ads_config(response));
    check(read_health(response));
    // Nested records that only other answers carry, read on their own.
    check(decode_json_text<LinkedMinecraft>(text));
    check(decode_json_text<std::vector<ConsentState>>(text));
    check(read_news_feed(text));
}

}  // namespace
}  // namespace vorn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::read_everything(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
