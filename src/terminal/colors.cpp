#include "terminal/colors.h"

namespace terminal {

short curses_color(int c) {
    c &= 15;
    return short((c & 8) | (c & 2) | ((c & 1) << 2) | ((c & 4) >> 2));
}

int pairs_needed(color_depth depth) {
    switch (depth) {
    case color_depth::sixteen: return 256;
    case color_depth::eight: return 64;
    case color_depth::none: return 0;
    }
    return 0;
}

color_depth depth_for(bool has_colors, int colors, int pairs) {
    if (!has_colors) return color_depth::none;
    if (colors >= 16 && pairs >= pairs_needed(color_depth::sixteen)) return color_depth::sixteen;
    if (colors >= 8 && pairs >= pairs_needed(color_depth::eight)) return color_depth::eight;
    return color_depth::none;
}

look color_look(int dos_fg, int dos_bg, color_depth depth) {
    const short f = curses_color(dos_fg);
    const short b = curses_color(dos_bg);
    switch (depth) {
    case color_depth::sixteen:
        // Pair 0 is the terminal's own grey on black (assumed default colours); the xor puts
        // exactly that combination on it.
        return look{short(b * 16 + (f ^ 7)), f, b, false, false};
    case color_depth::eight: {
        const short f8 = short(f & 7);
        const short b8 = short(b & 7);
        return look{short(b8 * 8 + (f8 ^ 7)), f8, b8, (f & 8) != 0, false};
    }
    case color_depth::none: {
        // Light on dark as it is, dark on light in reverse video.
        auto light = [](int c) { return c == 7 || c >= 9; };
        return look{0, 7, 0, (dos_fg & 8) != 0 && dos_fg != 8, light(dos_bg & 15) && !light(dos_fg & 15)};
    }
    }
    return look{0, 7, 0, false, false};
}

}  // namespace terminal
