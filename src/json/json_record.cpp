/*
 * Words the values that read failures name, and strips quoted input from such descriptions again;
 * the second function relies on strings being quoted and escaped as the first writes them.
 */
#include "json/json_record.h"

namespace vorn {

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
        // dump adds the quotes and escapes inner ones, so the end of the text can be found again
        // when it has to be cut out.
        case Json::value_t::string: return fmt::format("string {}", value.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "value";
}

std::string without_quoted_input(std::string_view description) {
    constexpr std::string_view kEcho = "; last read:";
    if (auto echo = description.find(kEcho); echo != std::string_view::npos) description = description.substr(0, echo);
    std::string out;
    out.reserve(description.size());
    for (std::size_t i = 0; i < description.size(); ++i) {
        if (description[i] != '"') {
            out += description[i];
            continue;
        }
        // Skip the quoted text with its escapes; a quote left open takes the rest with it.
        for (++i; i < description.size() && description[i] != '"'; ++i) {
            if (description[i] == '\\') ++i;
        }
        // The space before the quote goes too: `invalid type: string "a\"b", expected u8` becomes
        // `invalid type: string, expected u8`, the escaped quote not ending the skipped part.
        if (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

}  // namespace vorn
