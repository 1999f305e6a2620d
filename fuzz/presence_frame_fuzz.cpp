// Feeds one input as the text of a presence socket frame. Besides crashes, leaks and undefined
// behaviour it checks that a frame that reads also reads from its parsed value the same way, and
// that its page payloads can be written as text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "presence/friend_events.h"
#include "presence/presence_protocol.h"

namespace vorn {
namespace {

[[noreturn]] void broken_promise(const char* what) {
    std::fprintf(stderr, "presence_frame_fuzz: %s\n", what);
    std::abort();
}

}  // namespace
}  // namespace vorn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto event = read_ws_event(text);
    if (!event) return 0;
    auto parsed = parse_json(text);
    if (!parsed) broken_promise("a frame read as an event but not as JSON");
    // A value cannot repeat a key, so it reads at least as well as the text did.
    auto again = read_ws_event(*parsed);
    if (!again || !(*again == *event)) broken_promise("the parsed value reads differently from its text");
    for (const Json& payload : ws_event_to_ui_events(std::move(*event), "2026-01-01T00:00:00Z")) {
        if (!json_compact(payload)) broken_promise("a payload cannot be written");
    }
    return 0;
}
