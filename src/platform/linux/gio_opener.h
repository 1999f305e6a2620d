#pragma once

#include "platform/opener.h"

namespace vorn {

// Opens through GIO's default application for the address (the file manager for a folder).
class GioOpener final : public Opener {
public:
    Result<void> open_url(const std::string& url) override;
    Result<void> open_path(const std::filesystem::path& path) override;
};

}  // namespace vorn
