/*
 * Turns the console's cells into one text image and compares it with a stored file, or writes that
 * file when the environment asks for it. The image is built in a single pass over the cells, as
 * three blocks with separator lines between them. On a mismatch both images are split into lines,
 * and the position of a line alone tells its block and row, so the helpers that work this out must
 * change together with the layout.
 */
#include "support/golden.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "console/console.h"
#include "terminal/glyphs.h"

namespace harness {
namespace {

// Encodes up to three bytes, enough for code points up to U+FFFF. U+00E9 becomes C3 A9, and U+2400
// becomes E2 90 80.
void append_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

char hex_digit(int v) { return "0123456789abcdef"[v & 15]; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With 25 rows, indexes 0 to 24 are text, 26 to 50 foreground and 52 to 76 background. The
// separators at 25 and 51 count to the block they open.
const char* section_of(std::size_t line) {
    const std::size_t rows = console::rows;
    return line < rows ? "text" : line < 2 * rows + 1 ? "foreground" : "background";
}

// The row of a section a line of the image is on (1-based); 0 for a separator line.
std::size_t row_of(std::size_t line) {
    const std::size_t rows = console::rows;
    if (line < rows) return line + 1;
    if (line == rows || line == 2 * rows + 1) return 0;
    // Takes off the blocks and separators before the line: with 25 rows, index 26 gives 26 - 25 =
    // 1 and index 52 gives 52 - 50 - 1 = 1.
    return line < 2 * rows + 1 ? line - rows : line - 2 * rows - 1;
}

}  // namespace

std::string golden_image() {
    std::string text, fg, bg;
    for (int r = 1; r <= console::rows; ++r) {
        for (int c = 1; c <= console::columns(); ++c) {
            const console::cell cell = console::cell_at(r, c);
            append_utf8(text, cell.ch == 0 ? U'\u2400' : terminal::cp437_to_unicode(cell.ch));
            fg += hex_digit(cell.fg);
            bg += hex_digit(cell.bg);
        }
        text += '\n';
        fg += '\n';
        bg += '\n';
    }
    return text + "-- foreground\n" + fg + "-- background\n" + bg;
}

::testing::AssertionResult matches_golden(const std::string& name) {
    const std::string path = std::string(DRO_GOLDEN_DIR) + "/" + name + ".txt";
    const std::string actual = golden_image();
    const char* update = std::getenv("DRO_UPDATE_GOLDEN");
    // Only the exact value 1 writes; unset, empty or anything else compares.
    if (update && std::string(update) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        // Output is buffered, so a write error may appear only at the flush. A file that could not
        // be opened is caught here as well, since the stream has already failed.
        if (!out.flush()) return ::testing::AssertionFailure() << "cannot write " << path;
        std::cout << "golden screen written: " << path << "\n";
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ::testing::AssertionFailure() << "no golden screen " << path
                                             << " (DRO_UPDATE_GOLDEN=1 writes it from this screen)";
    std::ostringstream file;
    file << in.rdbuf();
    const std::string expected = file.str();
    if (expected == actual) return ::testing::AssertionSuccess();

    const std::vector<std::string> want = lines_of(expected), got = lines_of(actual);
    auto failure = ::testing::AssertionFailure();
    failure << "the screen differs from " << path << " (DRO_UPDATE_GOLDEN=1 rewrites it):\n";
    // Runs to the end of the longer image, so rows missing from either side are shown as "(no
    // line)".
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string w = i < want.size() ? want[i] : "(no line)";
        const std::string g = i < got.size() ? got[i] : "(no line)";
        if (w == g) continue;
        failure << section_of(i) << " row " << row_of(i) << "\n  expected |" << w << "|\n  actual   |" << g << "|\n";
    }
    return failure;
}

}  // namespace harness
