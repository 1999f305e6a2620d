#include "support/shared_folders.h"

#include <grp.h>

#include "fsutil/folder_sharing.h"

namespace vorn::testing {

namespace {

// Searched downwards from high ids, which systems rarely hand out.
constexpr gid_t kFirstSearchedGroupId = 59999;
constexpr gid_t kLastSearchedGroupId = 50000;

}  // namespace

std::optional<gid_t> unknown_group_id() {
    for (gid_t gid = kFirstSearchedGroupId; gid >= kLastSearchedGroupId; --gid) {
        if (::getgrgid(gid) == nullptr) return gid;
    }
    return std::nullopt;
}

AppError everyone_may_write(const std::filesystem::path& folder) {
    return AppError::invalid(shared_folder_message(SharedFolder{folder, SharedBy::Everyone, {}}));
}

AppError everyone_may_write_to_data(const std::filesystem::path& folder) {
    return AppError::invalid("Other users can change " + folder.string() +
                             " (everyone may write to it) - move the data folder in Settings > Launcher > Data folder "
                             "or remove their write access");
}

}  // namespace vorn::testing
