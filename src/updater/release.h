#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_record.h"

namespace vorn {

// What `update_check` tells the page about an available release.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
};

template <>
struct JsonRecord<UpdateInfo> {
    static constexpr std::string_view name = "UpdateInfo";
    static constexpr auto fields = std::make_tuple(
        required("version", &UpdateInfo::version), required("current_version", &UpdateInfo::current_version),
        optional("notes", &UpdateInfo::notes), optional("date", &UpdateInfo::date));
};

// The payload of "update://progress".
struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;  // none when the download announced no size
};

template <>
struct JsonRecord<UpdateProgress> {
    static constexpr std::string_view name = "UpdateProgress";
    static constexpr auto fields = std::make_tuple(required("downloaded", &UpdateProgress::downloaded),
                                                   optional("total", &UpdateProgress::total));
};

// A newer release found at the endpoint, with the package for this build's platform.
struct Release {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // already in the form the page shows
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

UpdateInfo update_info_of(const Release& release);

// The endpoint with its placeholders, as the configuration keeps it.
std::string update_endpoint_template(std::string_view api_base);

// The endpoint with {{target}}, {{arch}} and {{current_version}} replaced.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version);

// An RFC 3339 time ("2025-01-15T12:00:00Z") written as "2025-01-15 12:00:00.0 +00:00:00", the
// offset kept as given. None when the text is not such a time.
std::optional<std::string> format_release_date(std::string_view rfc3339);

// Reads the endpoint's answer. None when the release is not newer than `current_version`; a
// failure describes what is wrong with the answer. `platform` picks the entry of a "platforms"
// map; a top-level "url" and "signature" serve when the map has no such entry.
std::expected<std::optional<Release>, std::string> read_release_answer(std::string_view body,
                                                                        std::string_view current_version,
                                                                        std::string_view platform);

// Whether a signature's verified trusted comment binds the package to this release: its "file:"
// name must carry the offered version and this build's platform as whole components. Without it
// any package ever signed with the key could be offered again under a new version number. A
// failure says what the comment lacks.
std::expected<void, std::string> check_release_binding(std::string_view trusted_comment, std::string_view version,
                                                       std::string_view platform);

}  // namespace vorn
