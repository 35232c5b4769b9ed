#pragma once
#include <string>

namespace velmora {
// "data:image/png;base64,..." of a QR code of the text (error correction M, 4-module margin).
// Throws std::runtime_error when the text does not fit a QR code.
std::string qr_png_data_url(const std::string& text);
}  // namespace velmora
