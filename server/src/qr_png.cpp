/*
 * Renders text as a QR code PNG and returns it as a base64 data URL. libqrencode supplies the
 * module grid, and libpng writes an 8-bit grayscale image row by row into a string through a write
 * callback. The string is then base64-encoded.
 */
#include "qr_png.hpp"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto.hpp"

namespace velmora {

std::string qr_png_data_url(const std::string& text) {
    // Version 0 lets the library pick the smallest symbol that holds the text at level M; a null
    // result means the text does not fit.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                         QRcode_free);
    if (!code) throw std::runtime_error("the text does not fit a QR code");
    constexpr int scale = 8;
    constexpr int margin = 4;
    const int modules = code->width;
    // Each module is 8 pixels square, with a quiet zone of 4 modules on every side: a 21-module
    // code gives (21 + 8) * 8 = 232 pixels per side.
    const int size = (modules + 2 * margin) * scale;

    std::string png;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        throw std::runtime_error("cannot start the PNG writer");
    }
    std::vector<png_byte> row(static_cast<std::size_t>(size));
    // libpng reports write errors by longjmp back to this point; the writer is freed here before
    // the throw.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        throw std::runtime_error("PNG encoding failed");
    }
    png_set_write_fn(
        writer, &png,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    for (int y = 0; y < size; ++y) {
        // Maps a pixel to its module: y 40 gives 40 / 8 - 4 = 1. Negative values and values at or
        // beyond `modules` fall in the margin and stay white.
        int my = y / scale - margin;
        for (int x = 0; x < size; ++x) {
            int mx = x / scale - margin;
            // The low bit of each qrencode byte marks a dark module.
            bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
            row[static_cast<std::size_t>(x)] = dark ? 0 : 255;
        }
        png_write_row(writer, row.data());
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return "data:image/png;base64," + crypto::base64(png);
}

}  // namespace velmora
