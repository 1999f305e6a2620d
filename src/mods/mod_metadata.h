#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

// The value of one "depends" or "breaks" entry, kept as the manifest holds it: null, a text, a
// list of texts, or anything else (matching decides what each form means).
using VersionRequirement = Json;

// A list of texts in which null reads as the empty list.
ReadStatus read_string_list_or_null(const JsonReadContext& ctx, const Json& in, std::vector<std::string>& out);

// A map whose repeated keys keep the later value, in ascending key order.
ReadStatus read_requirement_map(const JsonReadContext& ctx, const Json& in,
                                std::map<std::string, VersionRequirement>& out);

// A text or a list of texts, read as a list.
struct OneOrMany {
    std::vector<std::string> values;
};

template <>
struct JsonCodec<OneOrMany> {
    static constexpr std::string_view expecting = "OneOrMany";
    static ReadStatus read(const JsonReadContext& ctx, const Json& in, OneOrMany& out);
    static OrderedJson write(const OneOrMany& v) { return write_json(v.values); }
};

// The manifest of a mod package ("vorn.mod.json").
struct ModMetadata {
    std::string id;
    std::string version;
    std::optional<std::string> name;
    std::map<std::string, VersionRequirement> depends;
    std::map<std::string, VersionRequirement> breaks;
    std::vector<std::string> provides;
};

template <>
struct JsonRecord<ModMetadata> {
    static constexpr std::string_view name = "ModMetadata";
    static constexpr bool array_form = true;
    using M = ModMetadata;
    static constexpr auto fields = std::make_tuple(
        required("id", &M::id), required("version", &M::version), optional("name", &M::name),
        null_defaulted("depends", &M::depends).with_reader(&read_requirement_map),
        null_defaulted("breaks", &M::breaks).with_reader(&read_requirement_map),
        null_defaulted("provides", &M::provides).with_reader(&read_string_list_or_null));
};

// 2 to 64 bytes; a lower-case ASCII letter, then lower-case letters, digits, "_" or "-".
bool is_valid_mod_id(std::string_view id);

// A package file name the launcher may write: 6 to 200 bytes of ASCII letters, digits, "+", "-",
// "." and "_", ending in ".vornm", not starting with ".". Kind integrity otherwise.
Result<std::string> check_package_file_name(std::string_view name);

// Every "/", "\" and space of a composed package file name becomes "_".
std::string package_file_part(std::string_view text);

}  // namespace vorn
