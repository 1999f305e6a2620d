/*
 * Turns a text into a QR code and draws it as an SVG, without any network call. The text is first
 * encoded into modules, then the module count fixes the pixel geometry, and each dark module
 * becomes one square in a single path. The data URL form wraps the same document in base64. A text
 * too long to encode yields no value at every stage, so callers must be ready for an empty result.
 */
#include "account/qr_picture.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

#include "fsutil/base64.h"

namespace vorn {

namespace {

constexpr int kQuietZoneModules = 4;
// The picture is never smaller than this many pixels a side.
constexpr int kMinPicturePx = 200;
constexpr std::string_view kDarkColour = "#0A0D14";
constexpr std::string_view kLightColour = "#EAF6FF";
constexpr std::string_view kDataUrlPrefix = "data:image/svg+xml;base64,";

std::optional<qrcodegen::QrCode> encode(std::string_view text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    // The generator reads C strings; a text with a NUL inside goes in as plain bytes.
    std::vector<QrSegment> segments;
    if (text.find('\0') == std::string_view::npos) {
        segments = QrSegment::makeSegments(std::string(text).c_str());
    } else {
        segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    try {
        // Level M exactly: the generator would otherwise raise the level when the version has room.
        return QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1,
                                      false);
    } catch (const qrcodegen::data_too_long&) {
        return std::nullopt;
    }
}

}  // namespace

QrPictureSize qr_picture_size(int modules) {
    const int with_zone = modules + 2 * kQuietZoneModules;
    // Division rounded up, so the side reaches the minimum with whole pixels per module. 25
    // modules give 33 with the zone, (200 + 32) / 33 = 7 pixels each and a picture of 231.
    const int module_px = std::max(1, (kMinPicturePx + with_zone - 1) / with_zone);
    return {modules, module_px, with_zone * module_px};
}

std::optional<std::string> qr_svg_document(std::string_view text) {
    auto qr = encode(text);
    if (!qr) return std::nullopt;
    const QrPictureSize size = qr_picture_size(qr->getSize());
    const int u = size.module_px;
    std::string path;
    for (int y = 0; y < size.modules; ++y) {
        for (int x = 0; x < size.modules; ++x) {
            if (!qr->getModule(x, y)) continue;
            if (!path.empty()) path += ' ';
            // One closed square per dark module, shifted by the quiet zone: with 7-pixel modules
            // the top left one is "M28,28h7v7h-7z".
            path += fmt::format("M{},{}h{}v{}h-{}z", (x + kQuietZoneModules) * u, (y + kQuietZoneModules) * u, u, u, u);
        }
    }
    // The light rectangle comes before the path because SVG paints in document order; it also
    // fills the quiet zone.
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"{1}\"/>"
        "<path d=\"{2}\" fill=\"{3}\"/></svg>\n",
        size.picture_px, kLightColour, path, kDarkColour);
}

std::optional<std::string> otpauth_qr_data_url(std::string_view text) {
    auto svg = qr_svg_document(text);
    if (!svg) return std::nullopt;
    return std::string(kDataUrlPrefix) + base64_standard(*svg);
}

}  // namespace vorn
