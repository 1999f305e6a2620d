#pragma once

// The QR code of the two-factor set-up, drawn by the launcher so that the secret never leaves the
// computer for a picture service.

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The picture's geometry for a symbol of `modules` modules per side.
struct QrPictureSize {
    int modules = 0;      // per side, without the quiet zone
    int module_px = 0;    // one module's side in pixels
    int picture_px = 0;   // the whole picture's side, quiet zone included
};
QrPictureSize qr_picture_size(int modules);

// The SVG document of the text's QR code (level M, smallest version, quiet zone of four modules);
// none when the text is too long for any version.
std::optional<std::string> qr_svg_document(std::string_view text);

// The same picture as a "data:image/svg+xml;base64," URL.
std::optional<std::string> otpauth_qr_data_url(std::string_view text);

}  // namespace vorn
