#include "launch/set_aside_notice.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "fsutil/file_bytes.h"
#include "fsutil/stored_json.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// A launch, a profile list and a mod command may each set a file aside at the same moment: every
// change of the kept notice reads what the one before it wrote.
std::mutex& notice_changes() {
    static std::mutex changes;
    return changes;
}

SetAsideNotice read_notice(const fs::path& app_dir) {
    const fs::path file = app_dir / kSetAsideNoticeFile;
    const auto text = read_file_bytes(file);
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
    return write_json_atomic(file, write_json(notice));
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
