#include "api/keychain.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr std::string_view kSplitPrefix = "chunks:";
constexpr char kGenerationSeparator = ':';
// A new value's parts go to the generation that the main entry does not name; these two take
// turns. Generation 0 is the form of older launchers, whose parts carry no generation.
constexpr std::uint64_t kOldFormGeneration = 0;
constexpr std::uint64_t kFirstGeneration = 1;
constexpr std::uint64_t kSecondGeneration = 2;
constexpr char kPartSeparator = '#';

struct SplitForm {
    std::uint64_t count = 0;
    std::uint64_t generation = 0;
};

std::string part_name(std::string_view name, std::uint64_t generation, std::uint64_t index) {
    if (generation == kOldFormGeneration) return fmt::format("{}{}{}", name, kPartSeparator, index);
    return fmt::format("{}{}{}.{}", name, kPartSeparator, generation, index);
}

std::optional<std::uint64_t> decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// A main entry in the split form: "chunks:", a decimal count with an optional "+" before the
// digits, and optionally ":" and the decimal generation. Anything else is a value stored as it
// stands.
std::optional<SplitForm> split_form(std::string_view text) {
    if (!text.starts_with(kSplitPrefix)) return std::nullopt;
    std::string_view rest = text.substr(kSplitPrefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::string_view generation;
    if (auto separator = rest.find(kGenerationSeparator); separator != std::string_view::npos) {
        generation = rest.substr(separator + 1);
        rest = rest.substr(0, separator);
        if (generation.empty()) return std::nullopt;
    }
    auto count = decimal(rest);
    if (!count) return std::nullopt;
    SplitForm form{.count = *count};
    if (!generation.empty()) {
        auto number = decimal(generation);
        if (!number) return std::nullopt;
        form.generation = *number;
    }
    return form;
}

std::string main_entry_text(const SplitForm& form) {
    return fmt::format("{}{}{}{}", kSplitPrefix, form.count, kGenerationSeparator, form.generation);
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

// One reader or writer of the launcher's entries at a time: a reader never joins the parts of a
// generation that a writer is removing, and two writers never fill the same generation.
std::mutex& entries_lock() {
    static std::mutex lock;
    return lock;
}

AppError incomplete(std::string_view name) {
    return AppError::keychain(fmt::format("stored secret `{}` is incomplete", name));
}

// One part of a value as the store holds it.
struct StoredPart {
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
    std::string entry;
};

// The part of `name` that `entry` is, if it is one: exactly a name that part_name gives.
std::optional<StoredPart> part_of(std::string_view name, std::string entry) {
    std::string_view rest(entry);
    if (!rest.starts_with(name) || rest.size() == name.size() || rest[name.size()] != kPartSeparator) {
        return std::nullopt;
    }
    rest.remove_prefix(name.size() + 1);
    StoredPart part;
    const auto dot = rest.find('.');
    auto index = decimal(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
    if (!index) return std::nullopt;
    part.index = *index;
    if (dot != std::string_view::npos) {
        auto generation = decimal(rest.substr(0, dot));
        if (!generation) return std::nullopt;
        part.generation = *generation;
    }
    if (part_name(name, part.generation, part.index) != entry) return std::nullopt;
    part.entry = std::move(entry);
    return part;
}

// Every part of `name` the store holds, of every generation and whatever the main entry says, in
// one look at the store: the highest index first.
Result<std::vector<StoredPart>> stored_parts(CredentialStore& store, std::string_view name) {
    auto entries = store.names_starting_with(fmt::format("{}{}", name, kPartSeparator));
    if (!entries) return fail(entries.error());
    std::vector<StoredPart> parts;
    for (auto& entry : *entries) {
        if (auto part = part_of(name, std::move(entry))) parts.push_back(std::move(*part));
    }
    std::ranges::sort(parts, std::ranges::greater{}, &StoredPart::index);
    return parts;
}

// Removes every part of `name` but those of `kept` (none when it has no parts). Parts go from the
// highest index down: a removal cut off half-way leaves each run starting where it started, the
// way the older launchers, which look for parts from the first on, find them.
Result<void> remove_parts_but(CredentialStore& store, std::string_view name, const SplitForm& kept) {
    auto parts = stored_parts(store, name);
    if (!parts) return fail(parts.error());
    for (const auto& part : *parts) {
        if (part.generation == kept.generation && part.index < kept.count) continue;
        if (auto removed = store.remove(part.entry); !removed) return removed;
    }
    return {};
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
    std::lock_guard hold(entries_lock());
    auto text = main->read();
    if (!text || !*text) return text;
    auto form = split_form(**text);
    if (!form) return text;
    // More parts than any value is written in: the entry is damaged, whatever parts are there.
    if (form->count > kKeychainMaxParts) return fail(incomplete(name));
    std::string value;
    for (std::uint64_t i = 0; i < form->count; ++i) {
        auto part = keychain_entry(store, part_name(name, form->generation, i));
        if (!part) return fail(part.error());
        auto piece = part->read();
        if (!piece) return fail(piece.error());
        if (!*piece) return fail(incomplete(name));
        value += **piece;
    }
    return std::optional<std::string>(std::move(value));
}

// The main entry is the switch between the old value and the new one. The new parts go under the
// generation the main entry does not name, so however far the write gets before a crash or a
// failing store, the main entry still names the old parts, untouched, until it names the new
// ones, all written. Then every other part of the name goes: the old value's, and any that an
// interrupted write or clean-up, or an older launcher's form, left without a main entry naming
// them. They are found by one look at the store, so a main entry that names a wrong count (a
// damaged one) costs no more than any other.
Result<void> keychain_write(CredentialStore* store, std::string_view name, std::string_view text) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    auto parts = split_parts(text);
    if (parts.size() > kKeychainMaxParts) {
        return fail(AppError::keychain(
            fmt::format("Platform secure storage failure: the value of `{}` is too long to store (more than {} characters)",
                        name, kKeychainMaxParts * kKeychainPartChars)));
    }
    std::lock_guard hold(entries_lock());
    auto old = main->read();
    if (!old) return fail(old.error());
    // With no old value, or one stored as it stands, there are no old parts: the empty form names none.
    const SplitForm old_form = *old ? split_form(**old).value_or(SplitForm{}) : SplitForm{};

    const SplitForm form{
        .count = parts.size(),
        .generation = old_form.generation == kFirstGeneration ? kSecondGeneration : kFirstGeneration,
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto part = keychain_entry(store, part_name(name, form.generation, i));
        if (!part) return fail(part.error());
        if (auto written = part->write(parts[i]); !written) return written;
    }
    if (auto written = main->write(main_entry_text(form)); !written) return written;
    // The new value is in place; parts that stay behind take room but are never read, so a
    // failure here is told and the write stands.
    if (auto removed = remove_parts_but(*store, name, form); !removed) {
        std::fprintf(stderr, "[keychain] old parts of `%.*s` were left behind: %s\n", static_cast<int>(name.size()),
                     name.data(), removed.error().detail.c_str());
    }
    return {};
}

// Every part of the name goes, named by the main entry or not: a sign-out must not leave a secret
// behind. The main entry goes last, so that a delete cut off half-way can be done again.
Result<void> keychain_delete(CredentialStore* store, std::string_view name) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    std::lock_guard hold(entries_lock());
    auto text = main->read();
    if (!text) return fail(text.error());
    if (auto removed = remove_parts_but(*store, name, SplitForm{}); !removed) return removed;
    if (!*text) return {};
    return main->remove();
}

}  // namespace vorn
