// Build-time tool: turns the built page folder into the program's embedded asset table.
//
//   vorn_embed_assets <page folder> <output folder>
//
// writes into the output folder the compressed bytes of every file (one blob), an assembler file
// that places the blob in the program and a C++ source with the table that indexes it. Outputs
// whose content did not change are left untouched, so an unchanged page rebuilds nothing.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliQuality = BROTLI_MAX_QUALITY;
constexpr int kBrotliWindowBits = BROTLI_MAX_WINDOW_BITS;
constexpr std::string_view kBlobFileName = "embedded_assets.bin";
constexpr std::string_view kAssemblerFileName = "embedded_assets_blob.S";
constexpr std::string_view kTableFileName = "embedded_assets_table.cpp";
constexpr std::string_view kBlobSymbol = "vorn_embedded_assets_blob";
constexpr int kBlobAlignment = 16;
constexpr std::string_view kTextCharset = "; charset=utf-8";
constexpr std::string_view kFallbackMime = "application/octet-stream";

struct FileType {
    std::string_view extension;
    std::string_view mime;
    bool text;
    BrotliEncoderMode mode;
};

constexpr FileType kFileTypes[] = {
    {".html", "text/html", true, BROTLI_MODE_TEXT},
    {".js", "text/javascript", true, BROTLI_MODE_TEXT},
    {".css", "text/css", true, BROTLI_MODE_TEXT},
    {".json", "application/json", true, BROTLI_MODE_TEXT},
    {".svg", "image/svg+xml", true, BROTLI_MODE_TEXT},
    {".txt", "text/plain", true, BROTLI_MODE_TEXT},
    {".png", "image/png", false, BROTLI_MODE_GENERIC},
    {".webp", "image/webp", false, BROTLI_MODE_GENERIC},
    {".ico", "image/x-icon", false, BROTLI_MODE_GENERIC},
    {".woff2", "font/woff2", false, BROTLI_MODE_FONT},
};

template <typename T>
using Outcome = std::expected<T, std::string>;

struct Asset {
    std::string path;  // "/assets/x.js"
    fs::path source;
    std::string mime;
    BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
    std::uint64_t original_size = 0;
    std::string compressed;
};

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void classify(Asset& asset) {
    const std::string extension = lower(asset.source.extension().string());
    for (const FileType& type : kFileTypes) {
        if (extension == type.extension) {
            asset.mime = fmt::format("{}{}", type.mime, type.text ? kTextCharset : "");
            asset.mode = type.mode;
            return;
        }
    }
    asset.mime = kFallbackMime;
    asset.mode = BROTLI_MODE_GENERIC;
}

Outcome<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", path.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
    return bytes;
}

// Leaves the file alone when it already holds `content`, so its time stamp only moves on change.
Outcome<void> write_if_changed(const fs::path& path, std::string_view content) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto current = read_file(path);
        if (current && *current == content) return {};
    }
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", temporary.string()));
    }
    fs::rename(temporary, path, ec);
    if (ec) return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
    return {};
}

Outcome<std::vector<Asset>> list_assets(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::unexpected(fmt::format("{} is not a folder", root.string()));
    std::vector<Asset> assets;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        Asset asset;
        asset.source = it->path();
        asset.path = fmt::format("/{}", it->path().lexically_relative(root).generic_string());
        classify(asset);
        assets.push_back(std::move(asset));
    }
    if (ec) return std::unexpected(fmt::format("cannot list {}: {}", root.string(), ec.message()));
    // The program looks paths up by binary search over this order.
    std::ranges::sort(assets, {}, &Asset::path);
    return assets;
}

Outcome<void> compress(Asset& asset) {
    auto original = read_file(asset.source);
    if (!original) return std::unexpected(original.error());
    asset.original_size = original->size();
    std::size_t size = BrotliEncoderMaxCompressedSize(original->size());
    if (size == 0) return std::unexpected(fmt::format("{} is too large to compress", asset.path));
    asset.compressed.resize(size);
    if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, asset.mode, original->size(),
                               reinterpret_cast<const std::uint8_t*>(original->data()), &size,
                               reinterpret_cast<std::uint8_t*>(asset.compressed.data()))) {
        return std::unexpected(fmt::format("cannot compress {}", asset.path));
    }
    asset.compressed.resize(size);
    return {};
}

// Quality 11 is slow on pictures; the files are independent, so they share the machine's cores.
Outcome<void> compress_all(std::vector<Asset>& assets) {
    std::atomic<std::size_t> next{0};
    std::vector<std::string> errors(assets.size());
    auto work = [&] {
        for (std::size_t i = next++; i < assets.size(); i = next++) {
            if (auto done = compress(assets[i]); !done) errors[i] = done.error();
        }
    };
    std::vector<std::jthread> workers(std::max(1u, std::thread::hardware_concurrency()));
    for (auto& worker : workers) worker = std::jthread(work);
    workers.clear();
    for (const auto& error : errors) {
        if (!error.empty()) return std::unexpected(error);
    }
    return {};
}

// A C++ string literal of arbitrary bytes. Octal escapes, because a hex escape would swallow a
// following hex digit.
std::string cpp_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7F) {
            out += fmt::format("\\{:03o}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string table_source(const std::vector<Asset>& assets) {
    std::string out =
        "// Generated by vorn_embed_assets from the built page. Do not edit.\n"
        "#include \"app/embedded_assets.h\"\n\n"
        "namespace vorn::detail {\n\n";
    if (assets.empty()) {
        out += "constinit const std::span<const EmbeddedAsset> kEmbeddedAssetTable{};\n";
    } else {
        out += "namespace {\n\nconstexpr EmbeddedAsset kAssets[] = {\n";
        std::uint64_t offset = 0;
        for (const Asset& asset : assets) {
            out += fmt::format("    {{{}, {}, {}, {}, {}}},\n", cpp_literal(asset.path), cpp_literal(asset.mime), offset,
                               asset.compressed.size(), asset.original_size);
            offset += asset.compressed.size();
        }
        out += "};\n\n}  // namespace\n\n"
               "constinit const std::span<const EmbeddedAsset> kEmbeddedAssetTable{kAssets};\n";
    }
    out += "\n}  // namespace vorn::detail\n";
    return out;
}

std::string assembler_source(const fs::path& blob) {
    std::string quoted;
    for (char c : blob.string()) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return fmt::format(
        "/* Generated by vorn_embed_assets from the built page. Do not edit. */\n"
        "    .section .rodata\n"
        "    .global {0}\n"
        "    .type {0}, @object\n"
        "    .balign {1}\n"
        "{0}:\n"
        "    .incbin \"{2}\"\n"
        "    .size {0}, . - {0}\n"
        "    .section .note.GNU-stack,\"\",@progbits\n",
        kBlobSymbol, kBlobAlignment, quoted);
}

Outcome<void> run(const fs::path& page_dir, const fs::path& out_dir) {
    auto assets = list_assets(page_dir);
    if (!assets) return std::unexpected(assets.error());
    if (auto done = compress_all(*assets); !done) return done;

    std::string blob;
    for (const Asset& asset : *assets) blob += asset.compressed;

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", out_dir.string(), ec.message()));
    const fs::path blob_path = fs::absolute(out_dir / kBlobFileName);
    if (auto done = write_if_changed(blob_path, blob); !done) return done;
    if (auto done = write_if_changed(out_dir / kAssemblerFileName, assembler_source(blob_path)); !done) return done;
    return write_if_changed(out_dir / kTableFileName, table_source(*assets));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <page folder> <output folder>\n", argv[0]);
        return 2;
    }
    if (auto done = run(argv[1], argv[2]); !done) {
        std::fprintf(stderr, "vorn_embed_assets: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
