/*
 * Decides whether some bytes are an acceptable mod package and returns its manifest. Two entry
 * points wrap a memory block or an open file in a libzip source and pass it to one shared check.
 * That check reads the manifest first and then, if the archive has a checksum list, hashes the
 * entries and crosses each off the list; any line left over is an error. Ownership of the source
 * moves step by step, so every failure path must free exactly what it still holds.
 */
#include "mods/mod_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>
#include <zip.h>

#include "fsutil/sha256.h"
#include "fsutil/unicode_text.h"
#include "fsutil/zip_handles.h"

namespace vorn {

namespace {

// The manifest and the checksum list are read whole; packers write a few kilobytes of each.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kMaxChecksumListBytes = 8 * 1024 * 1024;

// libzip's length for "up to the end of the file".
constexpr zip_int64_t kToTheEnd = -1;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotAVornMod = "This file is not a Vorn mod (no vorn.mod.json at its root)";

// The entry as UTF-8 text, refused beyond `limit` bytes.
Result<std::string> read_text_entry(zip_file_t* zf, std::string_view name, std::size_t limit) {
    std::string text;
    auto read = stream_zip_entry(zf, [&](std::string_view piece) -> Result<void> {
        // The bytes are counted as they arrive and before they are appended, so the text never
        // grows past the limit, whatever size the archive states. Exactly `limit` bytes are
        // accepted.
        if (text.size() + piece.size() > limit) {
            return fail(AppError::io(fmt::format("{} is larger than {} bytes", name, limit)));
        }
        text.append(piece);
        return {};
    });
    if (!read) return fail(read.error());
    // With an explicit length GLib also rejects NUL bytes, so a text that contains one fails here.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return fail(AppError::io("stream did not contain valid UTF-8"));
    }
    return text;
}

ZipEntry open_named(zip_t* za, std::string_view name) {
    // Without further flags the lookup is case-sensitive and compares the whole path, so a
    // manifest inside a subfolder is not found.
    const zip_int64_t index = zip_name_locate(za, std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return nullptr;
    return ZipEntry(zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0));
}

// Brings digests written in upper-case hex to the form the computed ones are compared in.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

// Both the listed paths and the stored entry names pass through this, so a package made with "\"
// separators still matches its list.
std::string forward_slashes(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\\', '/');
    return out;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parse_checksum_list(std::string_view text) {
    std::map<std::string, std::string> list;
    std::size_t start = 0;
    // When no newline is left, `end` becomes the text's size and `start` one more, which ends the
    // loop. An empty text gives one blank line and so an empty list, not a failure.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;

        // Trimming comes before the search, or leading spaces would be taken for the separator.
        // "AB  dir\x" is stored as path "dir/x" with digest "ab". The digest's shape is not
        // checked here; a malformed one fails later as a mismatch.
        line = trim_unicode(line);
        if (line.empty()) continue;
        const std::size_t pair = line.find("  ");
        if (pair == std::string_view::npos) return std::nullopt;
        // Later lines win, so a re-listed path carries its last digest.
        list[forward_slashes(trim_unicode(line.substr(pair + 2)))] = ascii_lower(trim_unicode(line.substr(0, pair)));
    }
    return list;
}

namespace {

// The package check over any libzip source, which it takes over.
Result<ModMetadata> verify_package_source(zip_source_t* source) {
    // libzip opens no bytes at all as an archive without entries; they hold no ZIP archive.
    zip_stat_t size;
    zip_stat_init(&size);
    if (zip_source_stat(source, &size) == 0 && (size.valid & ZIP_STAT_SIZE) != 0 && size.size == 0) {
        // Until an archive is opened over the source, this function is its only owner and must
        // free it on the way out.
        zip_source_free(source);
        return fail(error_from_zip(ZIP_ER_NOZIP));
    }
    zip_error_t error;
    zip_error_init(&error);
    // On success the archive owns the source and frees it when it closes; on failure the source is
    // still ours, hence the free in the branch below.
    ZipArchive za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        zip_source_free(source);
        // The error is converted before zip_error_fini releases what it holds.
        AppError e = zip_error_of(&error);
        zip_error_fini(&error);
        return fail(e);
    }
    zip_error_fini(&error);

    ModMetadata metadata;
    {
        ZipEntry manifest = open_named(za.get(), kModManifestEntry);
        if (!manifest) return fail(AppError::invalid(std::string(kNotAVornMod)));
        auto text = read_text_entry(manifest.get(), kModManifestEntry, kMaxManifestBytes);
        if (!text) return fail(text.error());
        // The JSON reader would skip a byte-order mark; packers never write one, and a manifest that
        // carries it is not the JSON text the format names.
        if (text->starts_with(kByteOrderMark)) {
            return fail(AppError::invalid("vorn.mod.json is invalid: expected value at line 1 column 1"));
        }
        auto parsed = read_json_text_as<ModMetadata>(*text);
        if (!parsed) return fail(AppError::invalid("vorn.mod.json is invalid: " + parsed.error()));
        metadata = std::move(*parsed);
    }
    if (!is_valid_mod_id(metadata.id)) return fail(AppError::invalid(fmt::format("Invalid mod id `{}`", metadata.id)));
    // The JSON reader only demands that the field is present, so a version of nothing but blanks
    // has to be caught here.
    if (trim_unicode(metadata.version).empty()) return fail(AppError::invalid("vorn.mod.json has no version"));

    std::map<std::string, std::string> expected;
    {
        ZipEntry list_entry = open_named(za.get(), kModChecksumEntry);
        // The checksum list is optional: without one the package is accepted on its manifest alone
        // and its other entries are not read.
        if (!list_entry) return metadata;
        auto text = read_text_entry(list_entry.get(), kModChecksumEntry, kMaxChecksumListBytes);
        if (!text) return fail(text.error());
        auto list = parse_checksum_list(*text);
        if (!list) return fail(AppError::integrity("malformed META-INF/vorn.sha256"));
        expected = std::move(*list);
    }

    auto checked = for_each_zip_entry(za.get(), [&](zip_uint64_t index, std::string_view stored) -> Result<void> {
        // Folder entries have no content to hash and are passed over, so a list that names one
        // keeps that line to the end and fails.
        if (stored.ends_with('/') || stored.ends_with('\\')) return {};
        const std::string name = forward_slashes(stored);
        // The list cannot contain its own digest, so its entry is exempt.
        if (name == kModChecksumEntry) return {};
        auto entry = open_zip_entry(za.get(), index);
        if (!entry) return fail(entry.error());

        auto line = expected.find(name);
        if (line == expected.end()) {
            return fail(AppError::integrity(fmt::format("entry `{}` is not listed in META-INF/vorn.sha256", name)));
        }
        // The digest is moved out first because erasing the line destroys it. Erasing also means
        // that each line serves one entry: a second entry of the same name, or "a\b" beside "a/b",
        // is reported as not listed.
        const std::string digest = std::move(line->second);
        expected.erase(line);

        Sha256Stream hash;
        auto read = stream_zip_entry(entry->get(), [&](std::string_view piece) -> Result<void> {
            hash.update(piece);
            return {};
        });
        if (!read) return read;
        if (hash.finish_hex() != digest) {
            return fail(AppError::integrity(fmt::format(
                "entry `{}` does not match its SHA-256 - the package was modified after it was packed", name)));
        }
        return {};
    });
    if (!checked) return fail(checked.error());
    // What remains was listed but never met in the archive. The map is ordered, so the message
    // names the first such path in key order.
    if (!expected.empty()) {
        return fail(AppError::integrity(
            fmt::format("listed entry `{}` is missing from the package", expected.begin()->first)));
    }
    return metadata;
}

}  // namespace

Result<ModMetadata> verify_mod_package(std::string_view package) {
    zip_error_t error;
    zip_error_init(&error);
    // The zero tells libzip not to free the buffer. It reads the caller's bytes in place, so
    // `package` must stay valid until this call returns.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (source == nullptr) {
        AppError e = zip_error_of(&error);
        zip_error_fini(&error);
        return fail(e);
    }
    zip_error_fini(&error);
    return verify_package_source(source);
}

Result<ModMetadata> verify_mod_package_file(int fd, std::optional<std::uint64_t> length) {
    // Closing the stream later closes this duplicate and not `fd`. Both share one file offset,
    // however, so the position of `fd` has moved afterwards.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(error_from_io(std::error_code(errno, std::generic_category())));
    std::FILE* file = ::fdopen(own, "rb");
    if (file == nullptr) {
        // errno is saved before close, which may overwrite it. A failed fdopen leaves the
        // descriptor open, so it is closed by hand.
        const std::error_code ec(errno, std::generic_category());
        ::close(own);
        return fail(error_from_io(ec));
    }
    zip_error_t error;
    zip_error_init(&error);
    const zip_int64_t source_length = length ? static_cast<zip_int64_t>(*length) : kToTheEnd;
    // Once created, the source owns `file` and closes it when freed; only in the failure branch
    // must it be closed here.
    zip_source_t* source = zip_source_filep_create(file, 0, source_length, &error);
    if (source == nullptr) {
        std::fclose(file);
        AppError e = zip_error_of(&error);
        zip_error_fini(&error);
        return fail(e);
    }
    zip_error_fini(&error);
    return verify_package_source(source);
}

}  // namespace vorn
