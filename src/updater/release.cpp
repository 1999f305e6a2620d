/*
 * Builds the update endpoint's address, reads its JSON answer into a Release and matches a signed
 * file name against that release. It works on text alone and neither fetches anything nor checks a
 * signature. read_release_answer drops answers that are not newer before it looks at package or
 * date, and the version it stores, without its leading "v", is the one check_release_binding later
 * searches for. That last check means something only after verify_minisign has accepted the
 * trusted comment passed to it.
 */
#include "updater/release.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "fsutil/loose_version.h"
#include "fsutil/text_replace.h"

namespace vorn {

namespace {

constexpr std::string_view kEndpointPath = "/releases/launcher/{{target}}/{{arch}}/{{current_version}}";

// The endpoint's answer as it arrives; "version" may come as "name", and the package either at
// the top or per platform.
struct ReleaseAnswer {
    // Every field is optional, so a missing one gets its own message from read_release_answer and
    // not a general read failure.
    std::optional<std::string> version;
    std::optional<std::string> name;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::string> url;
    std::optional<std::string> signature;
    // Kept as raw JSON so that only the entry for this platform has to be readable.
    std::optional<Json> platforms;
};

struct ReleasePackage {
    std::string url;
    std::string signature;
};

}  // namespace

// The unnamed namespace is closed around these records because a specialization must stand in a
// namespace that encloses its template.
template <>
struct JsonRecord<ReleaseAnswer> {
    static constexpr std::string_view name = "ReleaseAnswer";
    static constexpr auto fields = std::make_tuple(
        optional("version", &ReleaseAnswer::version), optional("name", &ReleaseAnswer::name),
        optional("notes", &ReleaseAnswer::notes), optional("pub_date", &ReleaseAnswer::pub_date),
        optional("url", &ReleaseAnswer::url), optional("signature", &ReleaseAnswer::signature),
        optional("platforms", &ReleaseAnswer::platforms));
};

template <>
struct JsonRecord<ReleasePackage> {
    static constexpr std::string_view name = "ReleasePackage";
    static constexpr auto fields =
        std::make_tuple(required("url", &ReleasePackage::url), required("signature", &ReleasePackage::signature));
};

namespace {

// Reads exactly `digits` decimal digits at `at`.
std::optional<int> read_digits(std::string_view text, std::size_t at, std::size_t digits) {
    // Keeps substr from throwing on a short text; callers can read at fixed positions without
    // testing the length first.
    if (at + digits > text.size()) return std::nullopt;
    int value = 0;
    auto part = text.substr(at, digits);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars accepts a shorter number, so the end is compared as well: "1:" would read as 1
    // but stops one character early and is refused.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be within 1 to 12, since it indexes the table.
int days_in_month(int year, int month) {
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

// Leaves out the package address and signature, which the page does not receive.
UpdateInfo update_info_of(const Release& release) {
    return UpdateInfo{
        .version = release.version,
        .current_version = release.current_version,
        .notes = release.notes,
        .date = release.date,
    };
}

std::string update_endpoint_template(std::string_view api_base) {
    // The path is passed as an argument and not as the format string; fmt would otherwise fold its
    // double braces into single ones.
    return fmt::format("{}{}", api_base, kEndpointPath);
}

std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version) {
    // Each pass works on the result of the one before. With linux, x86_64 and 0.1.19 the path
    // becomes /releases/launcher/linux/x86_64/0.1.19.
    std::string out = replace_all(endpoint, "{{target}}", target);
    out = replace_all(out, "{{arch}}", arch);
    return replace_all(out, "{{current_version}}", current_version);
}

std::optional<std::string> format_release_date(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    auto year = read_digits(t, 0, 4);
    auto month = read_digits(t, 5, 2);
    auto day = read_digits(t, 8, 2);
    auto hour = read_digits(t, 11, 2);
    auto minute = read_digits(t, 14, 2);
    auto second = read_digits(t, 17, 2);
    // A successful read of the seconds proves at least 19 characters, which makes the separator
    // lookups below valid.
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' ||
        t[16] != ':') {
        return std::nullopt;
    }
    // The month is tested before days_in_month uses it as an index. 2024-02-29 passes and
    // 2025-02-29 does not; a leap second written as 60 is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59) {
        return std::nullopt;
    }

    std::size_t at = 19;
    std::string fraction;
    if (at < t.size() && t[at] == '.') {
        ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction += t[at++];
        // A dot needs one to nine digits after it. Trailing zeros are then dropped down to a
        // single digit: "250" becomes "25", "000" becomes "0".
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
        while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    } else {
        fraction = "0";
    }

    // A time without a zone leaves this empty and is refused by the last branch.
    auto zone = t.substr(std::min(at, t.size()));
    char sign = '+';
    int offset_hours = 0;
    int offset_minutes = 0;
    if (zone == "Z" || zone == "z") {
        // UTC
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto h = read_digits(zone, 1, 2);
        auto m = read_digits(zone, 4, 2);
        if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
        sign = zone[0];
        offset_hours = *h;
        offset_minutes = *m;
    } else {
        return std::nullopt;
    }
    // "-00:00" is written as "+00:00".
    if (offset_hours == 0 && offset_minutes == 0) sign = '+';

    // The time is not converted to UTC, and the offset's seconds are fixed because the input has
    // none: 2025-01-15T12:00:00.250+02:00 becomes "2025-01-15 12:00:00.25 +02:00:00".
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *year, *month, *day, *hour, *minute,
                       *second, fraction, sign, offset_hours, offset_minutes);
}

std::expected<std::optional<Release>, std::string> read_release_answer(std::string_view body,
                                                                        std::string_view current_version,
                                                                        std::string_view platform) {
    auto answer = read_json_text_as<ReleaseAnswer>(body);
    if (!answer) return std::unexpected(fmt::format("the release answer does not read: {}", answer.error()));

    auto version_text = answer->version ? answer->version : answer->name;
    if (!version_text) return std::unexpected(std::string("the release answer names no version"));
    // A view into `version_text`, which lives until the result has copied it.
    std::string_view stripped = *version_text;
    while (stripped.starts_with('v')) stripped.remove_prefix(1);
    auto offered = parse_loose_version(stripped);
    if (!offered.valid) return std::unexpected(fmt::format("the release version `{}` is not a version", *version_text));
    // An equal or older version is a normal "nothing to do", even when the answer has no package
    // for this platform.
    if (compare_loose_versions(offered, parse_loose_version(current_version)) <= 0) return std::nullopt;

    std::optional<ReleasePackage> package;
    if (answer->platforms && !answer->platforms->is_null()) {
        if (!answer->platforms->is_object()) return std::unexpected(std::string("the release's platforms are not a map"));
        if (auto entry = answer->platforms->find(std::string(platform)); entry != answer->platforms->end()) {
            auto read = read_json_as<ReleasePackage>(*entry);
            // A broken entry for this platform ends the read; the top-level package serves only
            // when the entry is absent.
            if (!read) return std::unexpected(fmt::format("the release's {} entry does not read: {}", platform, read.error()));
            package = std::move(*read);
        }
    }
    // Both parts are needed, as a package without a signature could not be verified.
    if (!package && answer->url && answer->signature) package = ReleasePackage{*answer->url, *answer->signature};
    if (!package) return std::unexpected(fmt::format("the release has no package for {}", platform));

    std::optional<std::string> date;
    if (answer->pub_date) {
        date = format_release_date(*answer->pub_date);
        // A missing date is fine, but an unreadable one rejects the whole release.
        if (!date) return std::unexpected(fmt::format("the release's pub_date `{}` is not a time", *answer->pub_date));
    }

    return Release{
        .version = std::string(stripped),
        .current_version = std::string(current_version),
        .notes = answer->notes,
        .date = std::move(date),
        .url = std::move(package->url),
        .signature = std::move(package->signature),
    };
}

namespace {

constexpr std::string_view kFileTag = "file:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The underscore counts as a word character here; names_platform makes its own exception for it.
bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The name after "file:" in a trusted comment ("timestamp:1736942400\tfile:vorn-0.2.0-linux-x86_64").
std::optional<std::string_view> signed_file_name(std::string_view comment) {
    // The first "file:" token wins, and the name ends at the next blank or tab. Doubled separators
    // only produce empty tokens, which match nothing. The result points into `comment`.
    for (std::size_t at = 0; at < comment.size();) {
        auto end = comment.find_first_of(" \t", at);
        auto token = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (token.starts_with(kFileTag)) return token.substr(kFileTag.size());
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

// "0.2.0" is in "vorn-0.2.0-linux" and "vorn_v0.2.0.bin", not in "vorn-10.2.0" or "vorn-0.2.0.1".
bool names_version(std::string_view name, std::string_view version) {
    // Goes on after a rejected hit, because a later occurrence may stand alone. In "vorn-10.2.0"
    // the hit for "0.2.0" follows the digit 1 and is rejected.
    for (auto at = name.find(version); at != std::string_view::npos; at = name.find(version, at + 1)) {
        const bool starts = at == 0 || !(is_digit(name[at - 1]) || name[at - 1] == '.');
        const auto after = at + version.size();
        // A dot after the version is allowed unless a digit follows it, so a file extension does
        // not count as a further version part.
        const bool ends = after == name.size() ||
                          !(is_digit(name[after]) || (name[after] == '.' && after + 1 < name.size() &&
                                                      is_digit(name[after + 1])));
        if (starts && ends) return true;
    }
    return false;
}

bool names_platform(std::string_view name, std::string_view platform) {
    for (auto at = name.find(platform); at != std::string_view::npos; at = name.find(platform, at + 1)) {
        const auto after = at + platform.size();
        // "_" may come before ("vorn_linux-x86_64") but not after ("x86_64_v2" is another target).
        const bool starts = at == 0 || !(is_word(name[at - 1]) && name[at - 1] != '_');
        if (starts && (after == name.size() || !is_word(name[after]))) return true;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> check_release_binding(std::string_view trusted_comment, std::string_view version,
                                                       std::string_view platform) {
    auto name = signed_file_name(trusted_comment);
    // A missing tag and an empty name after it are the same failure.
    if (!name || name->empty()) return std::unexpected(std::string("the signature names no signed file"));
    if (!names_version(*name, version)) {
        return std::unexpected(fmt::format("the signed package is not version {}", version));
    }
    if (!names_platform(*name, platform)) {
        return std::unexpected(fmt::format("the signed package is not for {}", platform));
    }
    return {};
}

}  // namespace vorn
