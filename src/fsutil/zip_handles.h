#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <zip.h>

#include "app/app_error.h"

namespace vorn {

// Owners for libzip's handles, so that every early return closes what it opened. An archive is
// discarded, never closed: readers change nothing, and a writer closes it explicitly to see the
// error of the final write.
struct ZipArchiveDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipEntryClose {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveDiscard>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipEntryClose>;
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;

inline AppError zip_error_of(const zip_error_t* error) {
    return error_from_zip(zip_error_code_zip(error), zip_error_code_system(error));
}

// The error of the archive's last failed call.
inline AppError zip_archive_error(zip_t* za) { return zip_error_of(zip_get_error(za)); }

// Entries are read in pieces of this size, so that a small entry that inflates to gigabytes never
// sits in memory.
inline constexpr std::size_t kZipEntryPiece = 64 * 1024;

// A failed read of an entry's data, a CRC-32 mismatch among them.
inline AppError zip_entry_read_error(zip_file_t* zf) {
    return AppError::io(zip_error_strerror(zip_file_get_error(zf)));
}

// Hands the entry's data to `sink` piece by piece, in order; libzip checks the CRC-32 once the end
// is reached. The first failure of `sink` ends the read with that failure.
template <typename Sink>
Result<void> stream_zip_entry(zip_file_t* zf, Sink&& sink) {
    char piece[kZipEntryPiece];
    for (;;) {
        const zip_int64_t n = zip_fread(zf, piece, sizeof piece);
        if (n < 0) return fail(zip_entry_read_error(zf));
        if (n == 0) return {};
        if (auto kept = sink(std::string_view(piece, static_cast<std::size_t>(n))); !kept) return kept;
    }
}

// Calls `visit(index, stored_name)` for every entry in the archive's order, the name as stored
// (raw bytes, no conversion); the first failure of `visit` ends the walk with that failure. Opening
// an entry is left to `visit`, so that entries it passes over cost no decompression set-up.
template <typename Visit>
Result<void> for_each_zip_entry(zip_t* za, Visit&& visit) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* stored_name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        if (stored_name == nullptr) return fail(zip_archive_error(za));
        if (auto kept = visit(index, std::string_view(stored_name)); !kept) return kept;
    }
    return {};
}

// The entry at `index`, opened for reading its data.
inline Result<ZipEntry> open_zip_entry(zip_t* za, zip_uint64_t index) {
    ZipEntry entry(zip_fopen_index(za, index, 0));
    if (!entry) return fail(zip_archive_error(za));
    return entry;
}

}  // namespace vorn
