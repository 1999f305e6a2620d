/*
 * Turns folders into install trees that carry no file listing and hands them to the installer's
 * own recorder, whose error becomes an exception.
 */
#include "support/install_records.h"

#include <stdexcept>

#include "installer/install_record.h"

namespace vorn::testing {

namespace fs = std::filesystem;

void record_install_as_proven(const fs::path& data_dir, const std::vector<fs::path>& roots) {
    std::vector<InstallTree> trees;
    for (const fs::path& root : roots) {
        std::error_code ec;
        // symlink_status does not follow a final link, so a dangling link counts as existing.
        if (fs::exists(fs::symlink_status(root, ec))) trees.push_back(InstallTree{.root = root, .listed = std::nullopt});
    }
    if (auto recorded = record_install_trees(data_dir, trees, {}, true); !recorded) {
        throw std::runtime_error("cannot record the install in " + data_dir.string() + ": " +
                                 app_error_message(recorded.error()));
    }
}

}  // namespace vorn::testing
