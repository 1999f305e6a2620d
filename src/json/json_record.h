#pragma once

// Typed reading and writing of JSON records.
//
// A record type declares its fields once, in declaration order, through a specialisation of
// `JsonRecord<T>`; reading and writing follow that one list:
//
//   template <> struct JsonRecord<UserRef> {
//       static constexpr std::string_view name = "UserRef";
//       static constexpr bool array_form = true;   // may also arrive as [user_id, display_name, ...]
//       static constexpr auto fields = std::make_tuple(
//           required("user_id", &UserRef::user_id),
//           required("display_name", &UserRef::display_name),
//           optional("avatar_url", &UserRef::avatar_url));
//   };
//
// Reading rules: keys match exactly; unknown keys are skipped; a known key given twice (an alias
// and its key count as one) fails; an absent required field fails; a default applies only to
// absence, unless the field says null reads as the default too; numbers must fit their type.
// Failure texts follow the usual wording of JSON readers ("missing field `id`",
// "invalid type: null, expected a string").
//
// Writing follows the same list: an optional field that holds nothing is written as null, unless it
// is declared `omitted_if_none`, which leaves its key out.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "json/json_doc.h"

namespace vorn {

template <typename T>
struct JsonRecord;  // specialised by every record type

template <typename T>
struct JsonCodec;  // specialised by every leaf type (texts, numbers, enums, ...)

template <typename T>
concept JsonRecordType = requires { JsonRecord<T>::fields; };

using ReadError = std::string;
using ReadStatus = std::expected<void, ReadError>;

// Where the value being read came from: a parsed document (with its repeated keys) or a value
// built in memory (which cannot hold repeated keys).
struct JsonReadContext {
    const JsonDoc* doc = nullptr;
    bool key_repeated(const Json& object, std::string_view key) const {
        return doc != nullptr && doc->key_repeated(object, key);
    }
};

// How a failure names the value it found: "null", "string \"x\"", "integer `5`", "map", ...
std::string describe_json_value(const Json& value);

inline ReadError invalid_type(const Json& got, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(got), expected);
}

// The description without what it quotes of the input (string values, the parser's echo of the
// bytes it read last), for texts read from answers that carry secrets.
std::string without_quoted_input(std::string_view description);

// ---- field descriptors -------------------------------------------------------------------------

enum class FieldRule : std::uint8_t {
    Required,       // absence fails
    Default,        // absence gives the default; null goes to the value's own reader
    NullDefault,    // absence and null both give the default
    Optional,       // std::optional member: absence and null both give none
    OmittedIfNone,  // read as Optional; written only when it holds a value, never as null
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <typename Owner, typename Member>
struct JsonField {
    using Reader = ReadStatus (*)(const JsonReadContext&, const Json&, Member&);

    std::string_view key;
    Member Owner::*member;
    FieldRule rule;
    std::string_view alias{};
    // Reads this one field instead of the member type's codec (a list read leniently, a map whose
    // repeated keys replace earlier values). It also sees null unless the rule takes null itself.
    Reader reader = nullptr;

    constexpr JsonField with_alias(std::string_view other) const {
        JsonField f = *this;
        f.alias = other;
        return f;
    }
    constexpr JsonField with_reader(Reader custom) const {
        JsonField f = *this;
        f.reader = custom;
        return f;
    }
};

template <typename Owner, typename Member>
constexpr JsonField<Owner, Member> required(std::string_view key, Member Owner::*m) {
    return {key, m, FieldRule::Required};
}
template <typename Owner, typename Member>
constexpr JsonField<Owner, Member> defaulted(std::string_view key, Member Owner::*m) {
    return {key, m, FieldRule::Default};
}
template <typename Owner, typename Member>
constexpr JsonField<Owner, Member> null_defaulted(std::string_view key, Member Owner::*m) {
    return {key, m, FieldRule::NullDefault};
}
template <typename Owner, typename Member>
constexpr JsonField<Owner, Member> optional(std::string_view key, Member Owner::*m) {
    return {key, m, FieldRule::Optional};
}
template <typename Owner, typename Member>
    requires detail::IsOptional<Member>::value
constexpr JsonField<Owner, Member> omitted_if_none(std::string_view key, Member Owner::*m) {
    return {key, m, FieldRule::OmittedIfNone};
}

// ---- value reading -----------------------------------------------------------------------------

template <typename T>
ReadStatus read_json_into(const JsonReadContext& ctx, const Json& in, T& out);

template <typename T>
std::string json_expecting() {
    if constexpr (JsonRecordType<T>) {
        return fmt::format("struct {}", JsonRecord<T>::name);
    } else {
        return std::string(JsonCodec<T>::expecting);
    }
}

namespace detail {

template <typename Owner, typename Member>
ReadStatus read_present_field(const JsonReadContext& ctx, const JsonField<Owner, Member>& f, const Json& v,
                              Owner& out) {
    if (v.is_null() &&
        (f.rule == FieldRule::NullDefault || f.rule == FieldRule::Optional || f.rule == FieldRule::OmittedIfNone)) {
        out.*(f.member) = Owner{}.*(f.member);
        return {};
    }
    if (f.reader != nullptr) return f.reader(ctx, v, out.*(f.member));
    return read_json_into(ctx, v, out.*(f.member));
}

template <typename Owner, typename Member>
ReadStatus apply_absent_field(const JsonField<Owner, Member>& f, Owner& out) {
    if (f.rule == FieldRule::Required) return std::unexpected(fmt::format("missing field `{}`", f.key));
    out.*(f.member) = Owner{}.*(f.member);
    return {};
}

template <typename T>
ReadStatus read_record_object(const JsonReadContext& ctx, const Json& in, T& out) {
    constexpr auto& fields = JsonRecord<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    std::array<bool, count> present{};
    ReadStatus status;

    // Present fields first, then absence in declaration order, so that a wrong value is reported
    // before a missing one and the first missing field in declaration order is the one named.
    auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (!status) return;
        const auto& f = std::get<I>(fields);
        auto main = in.find(f.key);
        auto alt = f.alias.empty() ? in.end() : in.find(f.alias);
        bool repeated = ctx.key_repeated(in, f.key) || (!f.alias.empty() && ctx.key_repeated(in, f.alias));
        if (repeated || (main != in.end() && alt != in.end())) {
            status = std::unexpected(fmt::format("duplicate field `{}`", f.key));
            return;
        }
        auto found = main != in.end() ? main : alt;
        if (found == in.end()) return;
        present[I] = true;
        status = read_present_field(ctx, f, *found, out);
    };
    auto absent_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (!status || present[I]) return;
        status = apply_absent_field(std::get<I>(fields), out);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (read_one(std::integral_constant<std::size_t, I>{}), ...);
        (absent_one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<count>{});
    return status;
}

template <typename T>
ReadStatus read_record_array(const JsonReadContext& ctx, const Json& in, T& out) {
    constexpr auto& fields = JsonRecord<T>::fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    if (in.size() > count) return std::unexpected(ReadError("trailing characters"));
    ReadStatus status;
    auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        if (!status) return;
        const auto& f = std::get<I>(fields);
        if (I < in.size()) {
            status = read_present_field(ctx, f, in[I], out);
        } else if (f.rule == FieldRule::Required) {
            status = std::unexpected(
                fmt::format("invalid length {}, expected struct {} with {} element{}", I, JsonRecord<T>::name, count,
                            count == 1 ? "" : "s"));
        } else {
            status = apply_absent_field(f, out);
        }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (read_one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<count>{});
    return status;
}

template <typename T>
constexpr bool record_has_array_form() {
    if constexpr (requires { JsonRecord<T>::array_form; }) {
        return JsonRecord<T>::array_form;
    } else {
        return false;
    }
}

}  // namespace detail

template <typename T>
ReadStatus read_json_into(const JsonReadContext& ctx, const Json& in, T& out) {
    if constexpr (JsonRecordType<T>) {
        if (in.is_object()) return detail::read_record_object(ctx, in, out);
        if (detail::record_has_array_form<T>() && in.is_array()) return detail::read_record_array(ctx, in, out);
        return std::unexpected(invalid_type(in, json_expecting<T>()));
    } else if constexpr (detail::IsOptional<T>::value) {
        if (in.is_null()) {
            out.reset();
            return {};
        }
        typename T::value_type value{};
        auto status = read_json_into(ctx, in, value);
        if (status) out = std::move(value);
        return status;
    } else {
        return JsonCodec<T>::read(ctx, in, out);
    }
}

// Reads a whole value built in memory or taken from a parsed document.
template <typename T>
std::expected<T, ReadError> read_json_as(const Json& in, const JsonReadContext& ctx = {}) {
    T out{};
    auto status = read_json_into(ctx, in, out);
    if (!status) return std::unexpected(std::move(status.error()));
    return out;
}

// Reads a JSON text as T; a failure of the text or of the record is the JSON layer's description.
template <typename T>
std::expected<T, ReadError> read_json_text_as(std::string_view text) {
    auto doc = parse_json_doc(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return read_json_as<T>(doc->value, JsonReadContext{&*doc});
}

// The same, as the launcher's error: kind internal, "malformed data: {description}".
template <typename T>
Result<T> decode_json_text(std::string_view text) {
    auto value = read_json_text_as<T>(text);
    if (!value) return fail(error_from_json(value.error()));
    return std::move(*value);
}

// ---- writing -----------------------------------------------------------------------------------

template <typename T>
OrderedJson write_json(const T& value) {
    if constexpr (JsonRecordType<T>) {
        OrderedJson out = OrderedJson::object();
        const auto write_field = [&](const auto& f) {
            const auto& member = value.*(f.member);
            if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
                if (f.rule == FieldRule::OmittedIfNone && !member) return;
            }
            out[std::string(f.key)] = write_json(member);
        };
        std::apply([&](const auto&... f) { (write_field(f), ...); }, JsonRecord<T>::fields);
        return out;
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? write_json(*value) : OrderedJson(nullptr);
    } else {
        return JsonCodec<T>::write(value);
    }
}

// ---- codecs of the leaf types ------------------------------------------------------------------

template <>
struct JsonCodec<std::string> {
    static constexpr std::string_view expecting = "a string";
    static ReadStatus read(const JsonReadContext&, const Json& in, std::string& out) {
        if (!in.is_string()) return std::unexpected(invalid_type(in, expecting));
        out = in.get_ref<const std::string&>();
        return {};
    }
    static OrderedJson write(const std::string& v) { return v; }
};

template <>
struct JsonCodec<bool> {
    static constexpr std::string_view expecting = "a boolean";
    static ReadStatus read(const JsonReadContext&, const Json& in, bool& out) {
        if (!in.is_boolean()) return std::unexpected(invalid_type(in, expecting));
        out = in.get<bool>();
        return {};
    }
    static OrderedJson write(bool v) { return v; }
};

namespace detail {
template <typename T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}
}  // namespace detail

template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct JsonCodec<T> {
    static constexpr std::string_view expecting = detail::integer_name<T>();
    static ReadStatus read(const JsonReadContext&, const Json& in, T& out) {
        if (in.is_number_unsigned()) {
            auto v = in.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(v);
            out = static_cast<T>(v);
            return {};
        }
        if (in.is_number_integer()) {
            auto v = in.get<std::int64_t>();
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
                return out_of_range(v);
            }
            out = static_cast<T>(v);
            return {};
        }
        return std::unexpected(invalid_type(in, expecting));
    }
    static OrderedJson write(T v) { return v; }

private:
    template <typename V>
    static ReadStatus out_of_range(V v) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, expecting));
    }
};

template <>
struct JsonCodec<double> {
    static constexpr std::string_view expecting = "f64";
    static ReadStatus read(const JsonReadContext&, const Json& in, double& out) {
        if (!in.is_number()) return std::unexpected(invalid_type(in, expecting));
        out = in.get<double>();
        return {};
    }
    static OrderedJson write(double v) { return v; }
};

// Any JSON value, taken as it stands (a pass-through keeps ascending key order).
template <>
struct JsonCodec<Json> {
    static constexpr std::string_view expecting = "any valid JSON value";
    static ReadStatus read(const JsonReadContext&, const Json& in, Json& out) {
        out = in;
        return {};
    }
    static OrderedJson write(const Json& v) { return OrderedJson(v); }
};

template <typename T>
struct JsonCodec<std::vector<T>> {
    static constexpr std::string_view expecting = "a sequence";
    static ReadStatus read(const JsonReadContext& ctx, const Json& in, std::vector<T>& out) {
        if (!in.is_array()) return std::unexpected(invalid_type(in, expecting));
        std::vector<T> items;
        items.reserve(in.size());
        for (const auto& element : in) {
            auto status = read_json_into(ctx, element, items.emplace_back());
            if (!status) return status;
        }
        out = std::move(items);
        return {};
    }
    static OrderedJson write(const std::vector<T>& v) {
        OrderedJson out = OrderedJson::array();
        for (const auto& item : v) out.push_back(write_json(item));
        return out;
    }
};

template <typename T>
struct JsonCodec<std::map<std::string, T>> {
    static constexpr std::string_view expecting = "a map";
    static ReadStatus read(const JsonReadContext& ctx, const Json& in, std::map<std::string, T>& out) {
        if (!in.is_object()) return std::unexpected(invalid_type(in, expecting));
        std::map<std::string, T> items;
        for (const auto& [key, element] : in.items()) {
            if (ctx.key_repeated(in, key)) return std::unexpected(fmt::format("duplicate key `{}`", key));
            auto status = read_json_into(ctx, element, items[key]);
            if (!status) return status;
        }
        out = std::move(items);
        return {};
    }
    static OrderedJson write(const std::map<std::string, T>& v) {
        OrderedJson out = OrderedJson::object();
        for (const auto& [key, item] : v) out[key] = write_json(item);
        return out;
    }
};

// Enumerations stored as texts: specialise with a table of {value, text} pairs.
template <typename E, std::size_t N>
struct JsonEnumCodec {
    using Table = std::array<std::pair<E, std::string_view>, N>;

    static ReadStatus read_text(const Json& in, E& out, const Table& table, std::string_view what) {
        if (!in.is_string()) return std::unexpected(invalid_type(in, what));
        const auto& text = in.get_ref<const std::string&>();
        for (const auto& [value, name] : table) {
            if (name == text) {
                out = value;
                return {};
            }
        }
        std::string names;
        for (const auto& entry : table) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", entry.second);
        return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", text, names));
    }

    static OrderedJson write_text(E value, const Table& table) {
        for (const auto& [v, name] : table) {
            if (v == value) return std::string(name);
        }
        return nullptr;
    }
};

}  // namespace vorn
