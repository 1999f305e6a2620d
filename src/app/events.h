#pragma once

#include <string_view>

#include "json/json_doc.h"

namespace vorn {

// Sends a named event ("auth://signed-out", "install://progress") to the page. The window shell
// implements it; the test host records what is sent. Callable from any thread.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
};

}  // namespace vorn
