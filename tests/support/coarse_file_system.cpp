#include "support/coarse_file_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::testing {

namespace fs = std::filesystem;

namespace {

// Room for a few small trees; mkfs.ext4 makes it in a moment.
constexpr off_t kImageBytes = off_t{16} << 20;
// Where the system's tools for file systems lie when they are not on the path.
constexpr const char* kSystemProgramFolders[] = {"/usr/sbin", "/sbin"};
// A mount the test's own processes still hold is taken off once they let go.
constexpr int kUnmountAttempts = 20;
constexpr auto kUnmountPause = std::chrono::milliseconds(50);

// `words[0]` run with `words` and no output: its exit status, or none when it cannot be run.
std::optional<int> run_quietly(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

// The system program `name`, from the path or the system's own folders; none when there is none.
std::optional<std::string> system_program(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        for (std::string_view rest = path; !rest.empty();) {
            const auto colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    folders.insert(folders.end(), std::begin(kSystemProgramFolders), std::end(kSystemProgramFolders));
    for (const std::string& folder : folders) {
        const fs::path program = fs::path(folder) / name;
        if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) return program.string();
    }
    return std::nullopt;
}

}  // namespace

CoarseStampFileSystem::CoarseStampFileSystem() {
    if (::geteuid() != 0) {
        unavailable_ = "mounting a file system with whole-second time stamps takes root";
        return;
    }
    const auto mkfs = system_program("mkfs.ext4");
    const auto mount = system_program("mount");
    if (!mkfs || !mount) {
        unavailable_ = "mkfs.ext4 or mount is missing";
        return;
    }
    const fs::path image = dir_ / "coarse.img";
    const fs::path mount_point = dir_ / "mounted";
    fs::create_directory(mount_point);
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, kImageBytes) == 0;
        if (fd >= 0) ::close(fd);
        if (!sized) {
            unavailable_ = "cannot make an image file in " + dir_.path().string();
            return;
        }
    }
    if (run_quietly({*mkfs, "-q", "-F", "-I", "128", image.string()}) != 0) {
        unavailable_ = "mkfs.ext4 -I 128 failed on " + image.string();
        return;
    }
    if (run_quietly({*mount, "-o", "loop", image.string(), mount_point.string()}) != 0) {
        unavailable_ = "cannot loop-mount an image here (no loop device, or mounting is not allowed)";
        return;
    }
    mount_point_ = mount_point;
}

CoarseStampFileSystem::~CoarseStampFileSystem() {
    if (mount_point_.empty()) return;
    const auto umount = system_program("umount");
    for (int attempt = 0; umount && attempt < kUnmountAttempts; ++attempt) {
        if (run_quietly({*umount, mount_point_.string()}) == 0) return;
        std::this_thread::sleep_for(kUnmountPause);
    }
    // Taken off the tree at once and let go when its last user does, so that removing the
    // temporary folder never reaches into it.
    if (umount) run_quietly({*umount, "-l", mount_point_.string()});
}

void wait_for_the_next_second() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec));
}

}  // namespace vorn::testing
