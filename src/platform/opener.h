#pragma once

#include <filesystem>

#include "app/app_error.h"

namespace vorn {

// The system's default handlers: a web address in the user's browser, a folder in the file
// manager. Never through a shell. Failures carry the handler's own text. Callable from any thread.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
};

}  // namespace vorn
