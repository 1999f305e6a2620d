#pragma once

// Tables of documents for the service's wire types: what each document reads as, written back
// out, or the reader's failure text.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "api/api_types.h"
#include "json/json_record.h"

namespace vorn::wire_test {

struct WireCase {
    std::string_view label;
    std::string_view text;
    std::string_view written;  // the record written compactly; empty when the read fails
    std::string_view error;    // the reader's exact text; empty when the read succeeds
};

constexpr WireCase reads(std::string_view label, std::string_view text, std::string_view written) {
    return {label, text, written, {}};
}

constexpr WireCase fails(std::string_view label, std::string_view text, std::string_view error) {
    return {label, text, {}, error};
}

// Every document that reads is also written out and read back: the written form must give the
// same record, so that what the launcher passes on loses nothing it read.
template <typename T>
void expect_wire_cases(std::initializer_list<WireCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        auto read = read_json_text_as<T>(c.text);
        if (!c.error.empty()) {
            if (read) {
                ADD_FAILURE() << "read as " << write_json(*read).dump();
                continue;
            }
            EXPECT_EQ(read.error(), c.error);
            continue;
        }
        if (!read) {
            ADD_FAILURE() << "failed: " << read.error();
            continue;
        }
        auto written = write_json(*read).dump();
        EXPECT_EQ(written, c.written);
        auto again = read_json_text_as<T>(written);
        if (!again) {
            ADD_FAILURE() << "written form does not read back: " << again.error();
            continue;
        }
        EXPECT_TRUE(*again == *read) << "written form reads back differently";
    }
}

inline ApiResponse answer(std::string body, std::uint16_t status = 200) { return {status, {}, std::move(body), {}}; }

}  // namespace vorn::wire_test
