#include "support/process_limits.h"

#include <sys/stat.h>

#include "fsutil/launcher_umask.h"

namespace vorn::testing {

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
    // Past the limit the kernel also sends SIGXFSZ, which would end the test program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limited = old_limit_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

namespace {

// The launcher keeps what it reads at start; this is that start, with the process's own umask
// left at `mask` for what the test itself makes.
void start_launcher_with(mode_t mask) {
    ::umask(mask);
    adopt_launcher_umask();
    ::umask(mask);
}

}  // namespace

Umask::Umask(mode_t mask) : old_(::umask(mask)) { start_launcher_with(mask); }

Umask::~Umask() { start_launcher_with(old_); }

}  // namespace vorn::testing
