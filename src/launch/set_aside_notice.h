#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "json/json_record.h"

namespace vorn {

// A stored file the launcher set aside is gone from where the user knew it: a profile drops out of
// the list, settings and accounts start anew. The start sets aside before any page is there to
// tell, and a page may end before it is read, so each set-aside is kept in the application folder
// until the user closes it; the page reads them at its start and after whatever may set one aside.
inline constexpr const char* kSetAsideNoticeFile = "set_aside_notice.json";

// What the file was to the user, which decides what the page says was lost and how to get it back.
enum class StoredFileRole {
    Profile,
    DefaultProfile,
    Settings,
    Accounts,
};

template <>
struct JsonCodec<StoredFileRole> : JsonEnumCodec<StoredFileRole, 4> {
    static constexpr std::string_view expecting = "StoredFileRole";
    static constexpr Table table = {{{StoredFileRole::Profile, "profile"},
                                     {StoredFileRole::DefaultProfile, "default_profile"},
                                     {StoredFileRole::Settings, "settings"},
                                     {StoredFileRole::Accounts, "accounts"}}};
    static ReadStatus read(const JsonReadContext&, const Json& in, StoredFileRole& out) {
        return read_text(in, out, table, expecting);
    }
    static OrderedJson write(StoredFileRole v) { return write_text(v, table); }
};

struct SetAsideFile {
    StoredFileRole role = StoredFileRole::Profile;
    std::string file;          // where it was
    std::string set_aside_as;  // where it is now; names the notice

    friend bool operator==(const SetAsideFile&, const SetAsideFile&) = default;
};

template <>
struct JsonRecord<SetAsideFile> {
    static constexpr std::string_view name = "SetAsideFile";
    static constexpr auto fields = std::make_tuple(required("role", &SetAsideFile::role),
                                                   required("file", &SetAsideFile::file),
                                                   required("set_aside_as", &SetAsideFile::set_aside_as));
};

struct SetAsideNotice {
    std::vector<SetAsideFile> files;
};

template <>
struct JsonRecord<SetAsideNotice> {
    static constexpr std::string_view name = "SetAsideNotice";
    static constexpr auto fields = std::make_tuple(required("files", &SetAsideNotice::files));
};

// Keeps `file` with the set-asides not yet closed, in the application folder `app_dir`. A notice that
// cannot be kept is said on standard error: the set-aside itself stands.
void keep_set_aside(const std::filesystem::path& app_dir, const SetAsideFile& file);

// The set-asides not yet closed, oldest first. A file that does not read is removed and gives none:
// it could never be told. So is one that is a link or that someone else could have written, unread:
// its words would be theirs, told as the launcher's own. The file is written the user's alone (0600).
std::vector<SetAsideFile> kept_set_asides(const std::filesystem::path& app_dir);

// The user has closed the notice of what is now at `set_aside_as`: it is not told again.
Result<void> forget_set_aside(const std::filesystem::path& app_dir, std::string_view set_aside_as);

}  // namespace vorn
