#include <qrencode.h>

#include "web/server.h"

namespace web {

std::string qr_text(const std::string& text) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr) return {};
    const int width = code->width;
    constexpr int quiet = 2;  // modules of light border the scanners need
    auto dark = [&](int row, int col) {
        if (row < 0 || col < 0 || row >= width || col >= width) return false;
        return (code->data[row * width + col] & 1) != 0;
    };
    // Two rows of modules to a line of text, in black on bright white whatever the
    // terminal's own colours.
    std::string out;
    for (int row = -quiet; row < width + quiet; row += 2) {
        out += "\033[30;107m";
        for (int col = -quiet; col < width + quiet; ++col) {
            const bool top = dark(row, col), bottom = dark(row + 1, col);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\033[0m\n";
    }
    QRcode_free(code);
    return out;
}

}  // namespace web
