/*
 * Checks the QR picture for two-factor set-up from three sides: its dimensions, its modules
 * against a code computed independently with qrcodegen, and its readability by a real scanner. The
 * SVG is parsed back into a plain drawing, which is either compared square by square or painted
 * into a grey-scale image for zbarimg. That program has to be installed for the read-back test to
 * pass.
 */
#include "account/qr_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include <qrcodegen/qrcodegen.hpp>
#include <sodium.h>

#include "account/two_factor.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

constexpr std::string_view kUrl = "otpauth://totp/Vorn:ann%40example.test?secret=JBFHX9CSUMMI2IFV&issuer=Vorn";

// The picture as drawn: its size, its colours and the dark squares of its path.
struct Drawing {
    int size = 0;
    std::string background;
    std::string ink;
    std::vector<std::pair<int, int>> squares;  // top-left corners
    // Side length in pixels, taken from the last square read.
    int square = 0;
};

// Accepts just the markup the picture is expected to have: a square canvas with an equal view box,
// a background covering all of it, and one path. Attribute order and spacing matter to these
// patterns, so a change in how the SVG is written must be followed here.
Drawing read_drawing(const std::string& svg) {
    Drawing d;
    std::smatch m;
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(<svg [^>]*width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)" shape-rendering="crispEdges">)re")));
    d.size = std::stoi(m[1]);
    EXPECT_EQ(m[2], m[1]);
    EXPECT_EQ(m[3], m[1]);
    EXPECT_EQ(m[4], m[1]);
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(<rect x="0" y="0" width="(\d+)" height="(\d+)" fill="([^"]+)"/>)re")));
    EXPECT_EQ(std::stoi(m[1]), d.size);
    d.background = m[3];
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(<path d="([^"]*)" fill="([^"]+)"/>)re")));
    d.ink = m[2];
    const std::string path = m[1];
    // One dark module, for example "M28,28h7v7h-7z": start at the corner, go right, down and back
    // by the same length. The pattern and the path are named variables because the iterator refers
    // to both while it runs.
    const std::regex square(R"(M(\d+),(\d+)h(\d+)v(\d+)h-(\d+)z)");
    for (auto it = std::sregex_iterator(path.begin(), path.end(), square); it != std::sregex_iterator(); ++it) {
        d.squares.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
        d.square = std::stoi((*it)[3]);
        EXPECT_EQ((*it)[4], (*it)[3]);
        EXPECT_EQ((*it)[5], (*it)[3]);
    }
    return d;
}

std::string decode_base64(std::string_view text) {
    // Decoded bytes never outnumber the base64 characters, so the text length is room enough; the
    // buffer is cut to the real length afterwards. No characters are ignored, and without an end
    // pointer the whole text must be valid.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

// Reads the drawing with a QR reader of the system, from a grey-scale raster of it.
std::string scan(const Drawing& d) {
    testing::TempDir dir;
    const auto file = dir / "qr.pgm";
    // One byte per pixel, row by row, starting as light paper; the dark squares are painted over
    // it.
    std::string pixels(static_cast<std::size_t>(d.size) * d.size, static_cast<char>(0xEA));
    for (const auto& [x, y] : d.squares) {
        for (int row = y; row < y + d.square; ++row) {
            for (int col = x; col < x + d.square; ++col) pixels[static_cast<std::size_t>(row) * d.size + col] = 0x0A;
        }
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the scanner opens it. The header gives the binary grey-map format, width, height and the
    // largest value.
    std::ofstream(file, std::ios::binary) << "P5\n" << d.size << " " << d.size << "\n255\n" << pixels;
    const std::string command = "zbarimg --quiet --raw " + file.string() + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A non-zero exit, as when no code is found, fails here and shows what was printed.
    EXPECT_EQ(::pclose(pipe), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A version has 4 * version + 17 modules a side, plus a quiet zone of 4 on both sides. The module
// is the smallest whole number of pixels that brings the picture to 200: version 6 has 41 + 8 =
// 49, where 4 pixels give 196 and 5 give 245.
TEST(QrPicture, SizesPerVersion) {
    struct Case {
        int version;
        int module_px;
        int picture_px;
    };
    for (const Case c : {Case{1, 7, 203}, Case{6, 5, 245}, Case{40, 2, 370}, Case{10, 4, 260}}) {
        const QrPictureSize size = qr_picture_size(4 * c.version + 17);
        EXPECT_EQ(size.module_px, c.module_px) << c.version;
        EXPECT_EQ(size.picture_px, c.picture_px) << c.version;
        EXPECT_GE(size.picture_px, 200);
    }
}

TEST(QrPicture, TheDrawnModulesAreTheLevelMCodeOfTheUrl) {
    using qrcodegen::QrCode;
    // The three texts lead to different encodings: bytes for the URL, digits for "1" and the
    // alphanumeric mode for the capital letters.
    for (const std::string& text : {std::string(kUrl), std::string("1"), std::string(300, 'A')}) {
        SCOPED_TRACE(text.substr(0, 20));
        auto svg = qr_svg_document(text);
        ASSERT_TRUE(svg);
        const Drawing d = read_drawing(*svg);
        EXPECT_EQ(d.background, "#EAF6FF");
        EXPECT_EQ(d.ink, "#0A0D14");

        // Level M exactly, never raised, and the smallest version that holds it.
        const QrCode expected = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                                       QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        const QrPictureSize size = qr_picture_size(expected.getSize());
        EXPECT_EQ(d.size, size.picture_px);
        EXPECT_EQ(d.square, size.module_px);
        std::vector<std::pair<int, int>> dark;
        // Row by row, left to right, since the lists are compared in order. The 4 added to each
        // coordinate is the quiet zone: with 7-pixel modules, module (0, 0) lies at (28, 28).
        for (int y = 0; y < expected.getSize(); ++y) {
            for (int x = 0; x < expected.getSize(); ++x) {
                if (expected.getModule(x, y)) dark.emplace_back((x + 4) * size.module_px, (y + 4) * size.module_px);
            }
        }
        EXPECT_EQ(d.squares, dark);
    }
}

TEST(QrPicture, ReadsBackAsTheUrl) {
    auto url = otpauth_qr_data_url(kUrl);
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->starts_with("data:image/svg+xml;base64,"));
    // 26 is the length of the prefix checked just above.
    const std::string svg = decode_base64(std::string_view(*url).substr(26));
    EXPECT_EQ(svg, qr_svg_document(kUrl));
    EXPECT_EQ(scan(read_drawing(svg)), kUrl);
}

// Lower-case letters force byte mode, for which the limit of 2331 holds. When no local picture can
// be drawn, the service's own one is kept, or its absence; when one can, it replaces the
// service's.
TEST(QrPicture, TextTooLongForAnyVersionKeepsWhatTheServiceSent) {
    const std::string too_long(2400, 'x');  // version 40 at level M holds 2331 bytes
    EXPECT_FALSE(qr_svg_document(too_long));
    EXPECT_TRUE(qr_svg_document(std::string(2331, 'x')));
    EXPECT_EQ(with_local_qr({"S", too_long, "theirs"}).qr_svg, "theirs");
    EXPECT_EQ(with_local_qr({"S", too_long, std::nullopt}).qr_svg, std::nullopt);
    EXPECT_NE(with_local_qr({"S", std::string(kUrl), "theirs"}).qr_svg, "theirs");
}

}  // namespace
}  // namespace vorn
