#include "api/keychain.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr std::string_view kSplitPrefix = "chunks:";

std::string part_name(std::string_view name, std::uint64_t index) { return fmt::format("{}#{}", name, index); }

// The part count of a main entry in the split form: "chunks:" and a decimal count, with an
// optional "+" before the digits. Anything else is a value stored as it stands.
std::optional<std::uint64_t> split_count(std::string_view text) {
    if (!text.starts_with(kSplitPrefix)) return std::nullopt;
    std::string_view digits = text.substr(kSplitPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t count = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return count;
}

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U; }

// Cuts on UTF-8 character boundaries: a part is closed when it holds kKeychainPartChars
// characters and another one follows. The empty text is one empty part.
std::vector<std::string_view> split_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!starts_character(text[i])) continue;
        if (chars == kKeychainPartChars) {
            parts.push_back(text.substr(start, i - start));
            start = i;
            chars = 0;
        }
        ++chars;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Parts of an old value beyond the new count. Ours were written without gaps, so the first
// missing one ends the run.
void remove_surplus_parts(CredentialStore* store, std::string_view name, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
        auto part = keychain_entry(store, part_name(name, i));
        if (!part) return;
        auto old = part->read();
        if (old && !*old) return;
        auto removed = old ? part->remove() : Result<void>(fail(old.error()));
        if (!removed) {
            // The new value is stored and readable; a left-over part only takes room.
            std::fprintf(stderr, "[keychain] old parts of `%.*s` were left behind: %s\n",
                         static_cast<int>(name.size()), name.data(), removed.error().detail.c_str());
            return;
        }
    }
}

}  // namespace

Result<KeychainEntry> keychain_entry(CredentialStore* store, std::string_view name) {
    if (store == nullptr) {
        return fail(AppError::keychain("Couldn't access platform secure storage: no credential store is set up"));
    }
    return KeychainEntry(*store, std::string(name));
}

Result<std::optional<std::string>> keychain_get(CredentialStore* store, std::string_view name) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    auto text = main->read();
    if (!text || !*text) return text;
    auto count = split_count(**text);
    if (!count) return text;
    std::string value;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto part = keychain_entry(store, part_name(name, i));
        if (!part) return fail(part.error());
        auto piece = part->read();
        if (!piece) return fail(piece.error());
        if (!*piece) return fail(AppError::keychain(fmt::format("stored secret `{}` is incomplete", name)));
        value += **piece;
    }
    return std::optional<std::string>(std::move(value));
}

Result<void> keychain_write(CredentialStore* store, std::string_view name, std::string_view text) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    auto old = main->read();
    if (!old) return fail(old.error());
    std::uint64_t old_count = 0;
    if (*old) old_count = split_count(**old).value_or(0);

    auto parts = split_parts(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto part = keychain_entry(store, part_name(name, i));
        if (!part) return fail(part.error());
        if (auto written = part->write(parts[i]); !written) return written;
    }
    if (auto written = main->write(fmt::format("{}{}", kSplitPrefix, parts.size())); !written) return written;
    remove_surplus_parts(store, name, parts.size(), old_count);
    return {};
}

Result<void> keychain_delete(CredentialStore* store, std::string_view name) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    auto text = main->read();
    if (!text) return fail(text.error());
    if (!*text) return {};
    auto count = split_count(**text).value_or(0);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto part = keychain_entry(store, part_name(name, i));
        if (!part) return fail(part.error());
        if (auto removed = part->remove(); !removed) return removed;
    }
    return main->remove();
}

}  // namespace vorn
