/*
 * Builds ZIP archives in memory with libzip and reads them back, so that packages can be made and
 * looked into without touching the disk. The package builder collects the items and their checksum
 * text in one pass, then hands them to the archive writer. Both readers open the archive afresh on
 * each call and end with zip_discard, since there is nothing to write back.
 */
#include "support/zip_builder.h"

#include <memory>
#include <stdexcept>

#include <zip.h>

#include "fsutil/file_hash.h"

namespace vorn::testing {

std::string make_zip(const std::vector<ZipItem>& items) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (out == nullptr) throw std::runtime_error("zip source");
    // zip_close gives up the archive's own reference to the source. This extra one keeps the
    // buffer alive, so the finished bytes can be read from it afterwards; zip_source_free returns
    // it.
    zip_source_keep(out);
    zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (za == nullptr) throw std::runtime_error("zip open");
    for (const auto& item : items) {
        if (item.name.ends_with('/')) {
            if (zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_RAW) < 0) throw std::runtime_error("zip dir");
            continue;
        }
        // The last argument 0 means libzip neither copies nor frees the content. It is read during
        // zip_close, so the items must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
        const zip_int64_t index = zip_file_add(za, item.name.c_str(), data, ZIP_FL_ENC_RAW);
        if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(za));
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(za) != 0) throw std::runtime_error(std::string("zip close: ") + zip_strerror(za));
    zip_stat_t stat;
    zip_stat_init(&stat);
    zip_source_stat(out, &stat);
    zip_source_open(out);
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

namespace {

zip_t* open_archive(const std::string& archive) {
    zip_error_t error;
    zip_error_init(&error);
    // The bytes are borrowed here too: the archive string must outlive the returned handle.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (za == nullptr) throw std::runtime_error("zip read");
    return za;
}

}  // namespace

std::vector<std::string> zip_names(const std::string& archive) {
    zip_t* za = open_archive(archive);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.push_back(zip_get_name(za, i, ZIP_FL_ENC_RAW));
    zip_discard(za);
    return names;
}

std::string zip_entry(const std::string& archive, const std::string& name) {
    zip_t* za = open_archive(archive);
    std::string content;
    if (zip_file_t* zf = zip_fopen(za, name.c_str(), ZIP_FL_ENC_RAW)) {
        char chunk[4096];
        for (zip_int64_t n; (n = zip_fread(zf, chunk, sizeof chunk)) > 0;) content.append(chunk, static_cast<std::size_t>(n));
        zip_fclose(zf);
    }
    zip_discard(za);
    return content;
}

std::string checksum_line(const std::string& path, const std::string& content) {
    return hash_bytes_hex(content, HashKind::Sha256) + "  " + path + "\n";
}

std::string make_mod_package(const std::string& manifest, const std::vector<ZipItem>& files) {
    std::vector<ZipItem> items{{"vorn.mod.json", manifest}};
    std::string list = checksum_line("vorn.mod.json", manifest);
    for (const auto& file : files) {
        items.push_back(file);
        if (!file.name.ends_with('/')) list += checksum_line(file.name, file.content);
    }
    // Added once the text is complete, so the list has no line for itself.
    items.push_back({"META-INF/vorn.sha256", list});
    return make_zip(items);
}

}  // namespace vorn::testing
