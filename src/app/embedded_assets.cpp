/*
 * Serves the page files compiled into the program. A request path is looked up in a table sorted
 * by path, its Brotli data is unpacked from one shared blob, and the bytes are wrapped with a
 * status, MIME type and headers. HTML also gets a fresh nonce, written into both its markup and
 * its policy header. Nothing is cached here: each request unpacks its file again.
 */
#include "app/embedded_assets.h"

#include <algorithm>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "app/app_config.h"
#include "fsutil/text_replace.h"

namespace vorn {

namespace {

constexpr std::string_view kEntryPage = "/index.html";
constexpr std::string_view kHtmlMimePrefix = "text/html";
constexpr std::string_view kPlainTextMime = "text/plain; charset=utf-8";
constexpr std::string_view kNotFoundBody = "Not found";
constexpr std::string_view kDamagedBody = "Damaged page file";
constexpr int kStatusOk = 200;
constexpr int kStatusNotFound = 404;
constexpr int kStatusServerError = 500;

std::string_view without_query_or_fragment(std::string_view path) {
    // With neither mark present the search gives npos, and substr then keeps the whole path.
    return path.substr(0, path.find_first_of("?#"));
}

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return detail::kEmbeddedAssetTable; }

std::size_t embedded_asset_count() { return detail::kEmbeddedAssetTable.size(); }

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
    path = without_query_or_fragment(path);
    if (path == "/") path = kEntryPage;
    const auto table = detail::kEmbeddedAssetTable;
    // The binary search relies on the table being sorted by path. It gives the first entry not
    // below the path, which may be a different file, hence the equality check after it.
    auto it = std::ranges::lower_bound(table, path, {}, &EmbeddedAsset::path);
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

Result<std::string> embedded_asset_bytes(const EmbeddedAsset& asset) {
    std::string out(asset.original_size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written; fewer than the
    // recorded size also counts as damage.
    std::size_t decoded_size = out.size();
    auto status = BrotliDecoderDecompress(asset.compressed_size, detail::vorn_embedded_assets_blob + asset.offset,
                                          &decoded_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.original_size) {
        return fail(AppError::integrity(fmt::format("embedded page file {} does not decompress", asset.path)));
    }
    return out;
}

ServedAsset serve_embedded_asset(std::string_view path) {
    ServedAsset out;
    const EmbeddedAsset* asset = find_embedded_asset(path);
    // The empty result for an unknown path only fills the type; `asset` is tested first and
    // decides between 404 and 500.
    auto bytes = asset ? embedded_asset_bytes(*asset) : Result<std::string>();
    if (!asset || !bytes) {
        out = {.status = asset ? kStatusServerError : kStatusNotFound,
               .mime = std::string(kPlainTextMime),
               .body = std::string(asset ? kDamagedBody : kNotFoundBody),
               .headers = {}};
    } else {
        out = {.status = kStatusOk, .mime = std::string(asset->mime), .body = std::move(*bytes), .headers = {}};
        if (out.mime.starts_with(kHtmlMimePrefix)) {
            auto nonce = make_csp_nonce();
            // The body must be unpacked by now, since the placeholder can't be found in compressed
            // bytes.
            out.body = replace_all(out.body, kStyleNoncePlaceholder, nonce);
            out.headers.emplace_back("Content-Security-Policy", build_content_security_policy(nonce));
            // The markup carries this response's nonce; a cached copy would not match the next policy.
            out.headers.emplace_back("Cache-Control", "no-cache");
        }
    }
    // Added after both branches because each assigns `out` afresh; error answers carry it too.
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return out;
}

}  // namespace vorn
