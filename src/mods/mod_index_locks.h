#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn {

// One lock per mods folder, so that two commands never interleave a read-modify-write of the same
// mod index and lose each other's records. Folders are told apart by their lexical path; two
// profiles that share a game folder share its lock. Locks live as long as the registry.
class ModIndexLocks {
public:
    std::unique_lock<std::mutex> lock(const std::filesystem::path& mods_dir);

private:
    std::mutex registry_lock_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace vorn
