#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_error.h"

namespace vorn {

// One file of the built page, stored brotli-compressed in the program.
struct EmbeddedAsset {
    std::string_view path;  // absolute, "/assets/index-1a2b3c4d.js"
    std::string_view mime;  // the Content-Type to answer with
    std::uint64_t offset = 0;  // of the compressed bytes in the blob
    std::uint64_t compressed_size = 0;
    std::uint64_t original_size = 0;
};

// The asset a request path names, or nullptr. A query or fragment is ignored and "/" is the
// entry page.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The asset's original bytes.
Result<std::string> embedded_asset_bytes(const EmbeddedAsset& asset);

std::size_t embedded_asset_count();

// Every asset, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// One answer of the page's URI scheme.
struct ServedAsset {
    int status = 0;
    std::string mime;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to a request for `path`. HTML gets a fresh nonce in its markup and in its
// Content-Security-Policy header, so every load of the page has its own.
ServedAsset serve_embedded_asset(std::string_view path);

// Text in the page's markup that stands for the nonce of the response that carries it.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VORN_STYLE_NONCE__";

namespace detail {

// Defined by the sources the build generates from the page (vorn_assets).
extern const std::span<const EmbeddedAsset> kEmbeddedAssetTable;
extern "C" const unsigned char vorn_embedded_assets_blob[];

}  // namespace detail

}  // namespace vorn
