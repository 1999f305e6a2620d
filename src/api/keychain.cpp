#include "api/keychain.h"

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
// How many missing parts in a row end the search for left-over parts that no main entry names.
// Each look is a round trip to the store, so the search stays short: the values we store span a
// few parts, so a run that lost its first ones to a cut-off removal shows one of the others
// within this many.
constexpr std::uint64_t kPartsProbedPastTheLast = 4;

struct SplitForm {
    std::uint64_t count = 0;
    std::uint64_t generation = 0;
};

std::string part_name(std::string_view name, std::uint64_t generation, std::uint64_t index) {
    if (generation == 0) return fmt::format("{}#{}", name, index);
    return fmt::format("{}#{}.{}", name, generation, index);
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

// Parts that no main entry names any more take room but are never read: a failure to remove them
// is told once and the rest stay too.
void report_left_behind(std::string_view name, const AppError& error) {
    std::fprintf(stderr, "[keychain] old parts of `%.*s` were left behind: %s\n", static_cast<int>(name.size()),
                 name.data(), error.detail.c_str());
}

// False, and told, when the store could not remove the part. Parts are removed from the highest
// down: a removal cut off half-way (a crash, a failing store) then leaves a run that still starts
// where it started, which a later clean-up finds whole.
bool remove_part(CredentialStore* store, std::string_view name, std::uint64_t generation, std::uint64_t index) {
    auto part = keychain_entry(store, part_name(name, generation, index));
    auto removed = part ? part->remove() : Result<void>(fail(part.error()));
    if (!removed) report_left_behind(name, removed.error());
    return removed.has_value();
}

// The parts of an old value, which the main entry no longer names.
void remove_old_parts(CredentialStore* store, std::string_view name, const SplitForm& old) {
    for (std::uint64_t i = old.count; i > 0; --i) {
        if (!remove_part(store, name, old.generation, i - 1)) return;
    }
}

// Parts of one generation from `from` on that an interrupted write or clean-up left, and no main
// entry names. Earlier launchers removed parts from the lowest up, so a run cut off there starts
// with a gap; the search goes on past missing parts until kPartsProbedPastTheLast in a row are.
void remove_part_run(CredentialStore* store, std::string_view name, std::uint64_t generation, std::uint64_t from) {
    std::vector<std::uint64_t> found;
    for (std::uint64_t i = from; i < (found.empty() ? from : found.back() + 1) + kPartsProbedPastTheLast; ++i) {
        auto part = keychain_entry(store, part_name(name, generation, i));
        if (!part) return;
        auto text = part->read();
        if (!text) return report_left_behind(name, text.error());
        if (*text) found.push_back(i);
    }
    for (auto index = found.rbegin(); index != found.rend(); ++index) {
        if (!remove_part(store, name, generation, *index)) return;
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
    std::lock_guard hold(entries_lock());
    auto text = main->read();
    if (!text || !*text) return text;
    auto form = split_form(**text);
    if (!form) return text;
    std::string value;
    for (std::uint64_t i = 0; i < form->count; ++i) {
        auto part = keychain_entry(store, part_name(name, form->generation, i));
        if (!part) return fail(part.error());
        auto piece = part->read();
        if (!piece) return fail(piece.error());
        if (!*piece) return fail(AppError::keychain(fmt::format("stored secret `{}` is incomplete", name)));
        value += **piece;
    }
    return std::optional<std::string>(std::move(value));
}

// The main entry is the switch between the old value and the new one. The new parts go under the
// generation the main entry does not name, so however far the write gets before a crash or a
// failing store, the main entry still names the old parts, untouched, until it names the new
// ones, all written. Parts of an interrupted write sit in the generation that the next write
// fills again, and that write removes any beyond its own count.
Result<void> keychain_write(CredentialStore* store, std::string_view name, std::string_view text) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    std::lock_guard hold(entries_lock());
    auto old = main->read();
    if (!old) return fail(old.error());
    // With no old value, or one stored as it stands, there are no old parts: the empty form names none.
    const SplitForm old_form = *old ? split_form(**old).value_or(SplitForm{}) : SplitForm{};

    auto parts = split_parts(text);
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
    remove_old_parts(store, name, old_form);
    remove_part_run(store, name, form.generation, form.count);
    // Parts of the older launchers' form that a crash during the first write after the upgrade
    // left behind once the main entry had switched: nothing names them, and they may hold a secret.
    remove_part_run(store, name, kOldFormGeneration, old_form.generation == kOldFormGeneration ? old_form.count : 0);
    return {};
}

Result<void> keychain_delete(CredentialStore* store, std::string_view name) {
    auto main = keychain_entry(store, name);
    if (!main) return fail(main.error());
    std::lock_guard hold(entries_lock());
    auto text = main->read();
    if (!text) return fail(text.error());
    // A value that names no parts has a form of none.
    const SplitForm form = *text ? split_form(**text).value_or(SplitForm{}) : SplitForm{};
    for (std::uint64_t i = 0; i < form.count; ++i) {
        auto part = keychain_entry(store, part_name(name, form.generation, i));
        if (!part) return fail(part.error());
        if (auto removed = part->remove(); !removed) return removed;
    }
    // An interrupted write may have left parts of a newer secret in the other generation (or past
    // the count in this one), and a crash during the switch from the older launchers' form its
    // parts: no main entry names them, and a sign-out must not leave a secret behind.
    for (std::uint64_t generation : {kOldFormGeneration, kFirstGeneration, kSecondGeneration}) {
        remove_part_run(store, name, generation, generation == form.generation ? form.count : 0);
    }
    if (!*text) return {};
    return main->remove();
}

}  // namespace vorn
