#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

// A refusal of the call itself (unknown command, missing or ill-typed argument): the page gets a
// plain text rather than an error object.
struct CallRefusal {
    std::string text;
};

struct CommandFailure {
    std::variant<AppError, CallRefusal> reason;
    CommandFailure(AppError e) : reason(std::move(e)) {}      // NOLINT: implicit on purpose
    CommandFailure(CallRefusal r) : reason(std::move(r)) {}   // NOLINT: implicit on purpose
};

using CommandResult = std::expected<OrderedJson, CommandFailure>;

template <typename T>
using ArgResult = std::expected<T, CallRefusal>;

// The arguments of one call, decoded by key. Every failure names the key and the command in the
// text the page shows.
class CommandArgs {
public:
    CommandArgs(std::string command, std::shared_ptr<const JsonDoc> doc);

    const std::string& command() const { return command_; }

    ArgResult<std::string> text(std::string_view key) const { return required<std::string>(key); }
    ArgResult<bool> boolean(std::string_view key) const { return required<bool>(key); }
    ArgResult<std::uint64_t> u64(std::string_view key) const { return required<std::uint64_t>(key); }
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const {
        return optional<std::string>(key);
    }
    ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const { return optional<bool>(key); }

    // A record or map read by its own reader.
    template <typename T>
    ArgResult<T> record(std::string_view key) const {
        return required<T>(key);
    }

private:
    template <typename T>
    ArgResult<T> required(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr) return refuse(key, fmt::format("command {} missing required key {}", command_, key));
        auto read = read_json_as<T>(*value, JsonReadContext{doc_.get()});
        if (!read) return refuse(key, read.error());
        return std::move(*read);
    }

    template <typename T>
    ArgResult<std::optional<T>> optional(std::string_view key) const {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) return std::optional<T>{};
        auto read = read_json_as<T>(*value, JsonReadContext{doc_.get()});
        if (!read) return refuse(key, read.error());
        return std::optional<T>(std::move(*read));
    }

    const Json* find(std::string_view key) const;
    std::unexpected<CallRefusal> refuse(std::string_view key, const std::string& reason) const;

    std::string command_;
    std::shared_ptr<const JsonDoc> doc_;
};

inline std::unexpected<CommandFailure> reject(AppError e) { return std::unexpected(CommandFailure(std::move(e))); }
inline std::unexpected<CommandFailure> reject(CallRefusal r) { return std::unexpected(CommandFailure(std::move(r))); }

// A command answer from a typed value or a Result of one.
template <typename T>
CommandResult answer(const T& value) {
    return write_json(value);
}
template <typename T>
CommandResult answer(const Result<T>& value) {
    if (!value) return reject(value.error());
    if constexpr (std::is_void_v<T>) {
        return OrderedJson(nullptr);
    } else {
        return write_json(*value);
    }
}

}  // namespace vorn
