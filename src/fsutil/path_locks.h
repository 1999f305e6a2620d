#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn {

// One mutex per file or folder path, so that work on one path never interleaves within this
// process while work on other paths goes on. Paths are told apart by their lexical absolute form;
// two spellings through a link are two paths. Locks live as long as the registry.
class PathLocks {
public:
    std::unique_lock<std::mutex> lock(const std::filesystem::path& path);

private:
    std::mutex registry_lock_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace vorn
