#pragma once

// The part file a mod package waits in, beside its final name in a mods folder, until it is
// checked and moved into place. The mods folder is also where a user saves what they download, and
// browsers save a download in progress under the same kind of name: the launcher removes only
// part files it can show it made itself and nobody has written since, by its own record of them.

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "fsutil/sha256.h"
#include "mods/part_record.h"

namespace vorn {

// "{package}.part" beside the package's name in the mods folder.
std::filesystem::path package_part_path(const std::filesystem::path& mods_dir, std::string_view package_name);

// A package arriving in its part file, hashed as it is written, so that no package is ever held in
// memory.
class PackagePart {
public:
    // Creates the file afresh and enters it in `record` as the launcher's. Of what is at its name
    // already, a part the launcher left as the record has it goes, and a link planted there is
    // replaced, never followed; anything else is another program's file, which stays, and the part
    // is refused. The file stays locked while the part lives.
    static Result<std::shared_ptr<PackagePart>> create(std::filesystem::path path, std::filesystem::path record);
    ~PackagePart();
    PackagePart(const PackagePart&) = delete;
    PackagePart& operator=(const PackagePart&) = delete;

    // Appends bytes; false when the write failed, which `failure` then tells.
    bool append(std::string_view bytes);
    // Records that the whole part is written: from then on, its size is part of what shows it
    // is the launcher's.
    void finish_writing();
    // Appends the first `length` bytes of the open file `from`, read from its start in pieces;
    // nothing past them is read, and a file that ends sooner fails with kind integrity.
    Result<void> append_file(int from, std::uint64_t length);
    std::uint64_t size() const { return size_; }
    const std::optional<AppError>& failure() const { return failure_; }
    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // The SHA-256 of everything appended, as lower-case hex; the hash is spent afterwards.
    std::string digest_hex() { return hash_.finish_hex(); }

    // Removes the part file if its name still holds this very file: once it has moved into place,
    // or another program has put a file of its own at the name, nothing goes. Either way the part
    // leaves the record.
    void discard();

private:
    friend struct UnplacedParts;
    PackagePart(std::filesystem::path path, std::filesystem::path record, int fd)
        : path_(std::move(path)), record_(std::move(record)), fd_(fd) {}
    // Puts the recorded last-write time back on the file after a write of the launcher's.
    void keep_recorded_time();
    // Removes the file if its name still holds it; the part's entry in the record, if it has one.
    std::optional<RecordedPart> remove_file();

    std::filesystem::path path_;
    std::filesystem::path record_;
    int fd_;
    // The entry the part has in the record, once it is recorded.
    std::optional<RecordedPart> recorded_;
    // The access time the file had when it was made, given again with each last-write time put back.
    struct timespec access_time_ {};
    Sha256Stream hash_;
    std::uint64_t size_ = 0;
    std::optional<AppError> failure_;
};

// The part files of one install or import: each one that has not moved into place by the end of
// the scope goes, so that a failure leaves nothing behind.
struct UnplacedParts {
    std::vector<std::shared_ptr<PackagePart>> parts;
    ~UnplacedParts();
};

// Removes the part files of the mods folder that a killed install or import left: those `record`
// has as the launcher's, still as the launcher last wrote them, that no running install or import
// holds. Only names the launcher gives its part files ("{package}.part") are looked at, and a link
// is never followed. Any other part file stays: another program's, or one written since.
void remove_leftover_part_files(const std::filesystem::path& mods_dir, const std::filesystem::path& record);

}  // namespace vorn
