#include "launch/set_aside_notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>


#include "fsutil/own_file.h"
#include "fsutil/paths.h"
#include "fsutil/stored_json.h"
#include "json/json_doc.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kNoticeMode = 0600;

// A launch, a profile list and a mod command may each set a file aside at the same moment: every
// change of the kept notice reads what the one before it wrote.
std::mutex& notice_changes() {
    static std::mutex changes;
    return changes;
}

// The file is the launcher's own words to the user. One that is a link, or that someone else could
// have written, says whatever they chose: it is dropped unread.
void drop_notice(const fs::path& file, std::string_view why) {
    std::fprintf(stderr, "[stored] %s is dropped unread: %s\n", path_display_text(file).c_str(), std::string(why).c_str());
    (void)::unlink(file.c_str());
}

std::optional<std::string> read_own_notice(const fs::path& file) {
    OwnFileRead own = read_own_file(file);
    if (!own.refused.empty()) drop_notice(file, own.refused);
    return std::move(own.bytes);
}

SetAsideNotice read_notice(const fs::path& app_dir) {
    const fs::path file = app_dir / kSetAsideNoticeFile;
    const auto text = read_own_notice(file);
    if (!text) return {};
    auto notice = read_json_text_as<SetAsideNotice>(*text);
    if (!notice) {
        std::error_code ec;
        fs::remove(file, ec);
        return {};
    }
    return std::move(*notice);
}

Result<void> write_notice(const fs::path& app_dir, const SetAsideNotice& notice) {
    const fs::path file = app_dir / kSetAsideNoticeFile;
    if (notice.files.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) return fail(error_from_io(ec));
        return {};
    }
    auto text = json_pretty(write_json(notice));
    if (!text) return fail(text.error());
    // It names files of the user's and where they went: the user's alone to read.
    return write_file_atomic(file, *text, kNoticeMode);
}

}  // namespace

void keep_set_aside(const fs::path& app_dir, const SetAsideFile& file) {
    std::scoped_lock hold(notice_changes());
    SetAsideNotice notice = read_notice(app_dir);
    notice.files.push_back(file);
    if (auto kept = write_notice(app_dir, notice); !kept) {
        std::fprintf(stderr, "[stored] the notice of %s set aside was not kept: %s\n", file.set_aside_as.c_str(),
                     app_error_message(kept.error()).c_str());
    }
}

std::vector<SetAsideFile> kept_set_asides(const fs::path& app_dir) {
    std::scoped_lock hold(notice_changes());
    return read_notice(app_dir).files;
}

Result<void> forget_set_aside(const fs::path& app_dir, std::string_view set_aside_as) {
    std::scoped_lock hold(notice_changes());
    SetAsideNotice notice = read_notice(app_dir);
    std::erase_if(notice.files, [&](const SetAsideFile& f) { return f.set_aside_as == set_aside_as; });
    return write_notice(app_dir, notice);
}

}  // namespace vorn
