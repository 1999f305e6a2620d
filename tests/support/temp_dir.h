#pragma once

#include <filesystem>
#include <vector>

namespace vorn::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    // The same, under `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    // The same, under the user's cache folder (in "vorn-tests", which only the user may enter, and
    // which goes again once the last such folder is gone): the launcher refuses to move its data
    // into /tmp or /var/tmp, which the system clears, so tests that pick a data folder make it
    // here, wherever the clone lies. Throws, naming the folder and why, where the cache folder
    // cannot be made or the launcher would refuse a data folder there.
    static TempDir outside_system_temp();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    TempDir(std::filesystem::path path, std::vector<std::filesystem::path> remove_when_empty);

    std::filesystem::path path_;
    // Folders made for this one, innermost first, that go at the end unless something else is in them.
    std::vector<std::filesystem::path> remove_when_empty_;
};

}  // namespace vorn::testing
