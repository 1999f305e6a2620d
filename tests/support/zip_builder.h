#pragma once

#include <string>
#include <vector>

namespace vorn::testing {

struct ZipItem {
    std::string name;     // as stored; a trailing "/" makes a folder entry
    std::string content;  // ignored for folders
};

// A ZIP archive of the items, in order, Deflate-compressed, written by libzip into memory.
std::string make_zip(const std::vector<ZipItem>& items);

// The stored names of an archive in order, and one entry's content (empty when it is missing).
std::vector<std::string> zip_names(const std::string& archive);
std::string zip_entry(const std::string& archive, const std::string& name);

// The checksum-list line of a packer for one entry: digest, two spaces, path, line feed.
std::string checksum_line(const std::string& path, const std::string& content);

// A valid mod package: the manifest, the given files and a checksum list that covers them all.
std::string make_mod_package(const std::string& manifest, const std::vector<ZipItem>& files = {});

}  // namespace vorn::testing
