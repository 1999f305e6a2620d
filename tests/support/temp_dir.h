#pragma once

#include <filesystem>

namespace vorn::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    // The same, under `parent` instead.
    explicit TempDir(const std::filesystem::path& parent);
    // The same, in the build tree: the launcher refuses to move its data into /tmp or /var/tmp,
    // which the system clears, so tests that pick a data folder make it here.
    static TempDir outside_system_temp();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace vorn::testing
