#pragma once

#include <memory>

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

}  // namespace vorn
