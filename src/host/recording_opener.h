#pragma once

#include <functional>
#include <string>

#include "platform/opener.h"

namespace vorn {

// The test host opens nothing on the desktop: every open becomes a record line
// {"host": "open_url" or "open_path", "target": text}.
class RecordingOpener final : public Opener {
public:
    explicit RecordingOpener(std::function<void(const std::string&)> record) : record_(std::move(record)) {}

    Result<void> open_url(const std::string& url) override;
    Result<void> open_path(const std::filesystem::path& path) override;

private:
    std::function<void(const std::string&)> record_;
};

}  // namespace vorn
