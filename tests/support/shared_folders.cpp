/*
 * Prepares folders whose new contents would be open to others, through a foreign group or a
 * default access control list, and builds the errors expected for such folders. The preparing
 * functions return nothing on success and otherwise the reason the system cannot do it, so a test
 * can tell an unsuitable machine from a real failure. places_that_pass_on gathers them in one
 * table, so a test can run over each kind of place.
 */
#include "support/shared_folders.h"

#include <acl/libacl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>

#include "fsutil/folder_sharing.h"

namespace vorn::testing {

namespace {

// Searched downwards from high ids, which systems rarely hand out.
constexpr gid_t kFirstSearchedGroupId = 59999;
constexpr gid_t kLastSearchedGroupId = 50000;
// Any id will do in an entry of an access control list, whether an account has it or not.
constexpr uid_t kProbeUid = 54321;
// The other user of the default list, whether an account has the id or not.
constexpr uid_t kOtherUser = 42002;

}  // namespace

// Tries ids from 59999 down to 50000, both included, and takes the first for which the group
// database returns no entry.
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

std::optional<int> run_setfacl(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"setfacl"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "setfacl", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR means trying again;
    // giving up there would leave the child unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    // A shell's status for a program it cannot find; posix_spawnp may report it this way too.
    constexpr int kNotFound = 127;
    // No value means that the tool did not run to a normal end, while a number is setfacl's own
    // verdict. acl_unavailable_in relies on this to tell a missing tool from a file system without
    // lists.
    if (WEXITSTATUS(status) == kNotFound) return std::nullopt;
    return WEXITSTATUS(status);
}

std::optional<std::string> acl_unavailable_in(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".acl-probe";
    std::error_code ec;
    std::filesystem::create_directory(probe, ec);
    if (ec) return "cannot make a folder in " + folder.string() + ": " + ec.message();
    const auto status = run_setfacl({"-m", "u:" + std::to_string(kProbeUid) + ":rwx", probe.string()});
    // The probe is removed before the status is examined, so that neither early return below
    // leaves it in the folder.
    std::filesystem::remove(probe, ec);
    if (!status) return "setfacl cannot be run (the acl package is missing)";
    if (*status != 0) return "the file system of " + folder.string() + " keeps no access control lists";
    return std::nullopt;
}

std::optional<std::string> let_another_user_write_all_made_in(const std::filesystem::path& folder) {
    if (auto why = acl_unavailable_in(folder)) return why;
    // An empty optional also differs from 0, so this covers both a tool that could not run and one
    // that reported an error.
    if (run_setfacl({"-d", "-m", "u:" + std::to_string(kOtherUser) + ":rwx", folder.string()}) != 0) {
        return "setfacl cannot give " + folder.string() + " a default list";
    }
    return std::nullopt;
}

std::optional<std::string> pass_on_another_group_from(const std::filesystem::path& folder) {
    if (::geteuid() != 0) return "only root can give a folder to a group it does not hold";
    const auto other_group = unknown_group_id();
    if (!other_group) return "every group id searched is taken in this system's database";
    // An owner of -1 leaves the owner as it is. The leading 2 in 02755 is the setgid bit, which
    // makes entries created in the folder take its group.
    if (::chown(folder.c_str(), static_cast<uid_t>(-1), *other_group) != 0 || ::chmod(folder.c_str(), 02755) != 0) {
        return "cannot give " + folder.string() + " to another group";
    }
    return std::nullopt;
}

// The library answers 1 for entries beyond the plain mode bits, 0 for none and -1 on error, so an
// unreadable path counts as having none. A symbolic link is not followed.
bool has_acl_entries(const std::filesystem::path& path) { return ::acl_extended_file_nofollow(path.c_str()) == 1; }

std::span<const FolderPlace> places_that_pass_on() {
    // The array is static because the returned span only points to it and must stay valid after
    // the function ends.
    static const FolderPlace places[] = {
        {"a plain folder", [](const std::filesystem::path&) { return std::optional<std::string>(); }},
        {"a setgid folder of another group", pass_on_another_group_from},
        {"a folder whose default list lets another user write", let_another_user_write_all_made_in},
    };
    return places;
}

}  // namespace vorn::testing
