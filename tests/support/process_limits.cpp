#include "support/process_limits.h"

#include <sys/stat.h>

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

Umask::Umask(mode_t mask) : old_(::umask(mask)) {}

Umask::~Umask() { ::umask(old_); }

}  // namespace vorn::testing
