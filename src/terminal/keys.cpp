/*
 * Turns one curses read into zero, one or two queue codes. Function keys go through fixed cases
 * and then a table, characters through control-key cases and then the code page lookup. The
 * returned count says how much of the output array was written.
 */
#include "terminal/keys.h"

// Must precede curses.h, which checks it when deciding whether to declare the wide-character
// interface.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "console/console.h"
#include "terminal/glyphs.h"

namespace terminal {
namespace {

struct extended_key {
    int curses;
    int scan;
};

// PC scan codes of the extended keys.
const extended_key extended_keys[] = {
    {KEY_UP, console::key_up},     {KEY_DOWN, console::key_down}, {KEY_PPAGE, console::key_pgup},
    {KEY_NPAGE, console::key_pgdn}, {KEY_LEFT, 75},                {KEY_RIGHT, 77},
    {KEY_HOME, 71},                {KEY_END, 79},                 {KEY_FIND, 71},
    {KEY_SELECT, 79},              {KEY_IC, 82},                  {KEY_DC, 83},
    {KEY_B2, 76},                  {KEY_F(11), 133},              {KEY_F(12), 134},
};

}  // namespace

int translate_key(bool function_key, std::uint32_t code, int (&out)[2]) {
    if (function_key) {
        const int k = int(code);
        if (k == KEY_BACKSPACE) {
            out[0] = console::key_backspace;
            return 1;
        }
        if (k == KEY_ENTER) {
            out[0] = console::key_enter;
            return 1;
        }
        // F1 to F10 have consecutive codes, so F3 gives key_f1 + 2; F11 and F12 do not continue
        // that run and sit in the table.
        if (k >= KEY_F(1) && k <= KEY_F(10)) {
            out[0] = 0;
            out[1] = console::key_f1 + (k - KEY_F(1));
            return 2;
        }
        for (const extended_key& e : extended_keys) {
            if (e.curses == k) {
                out[0] = 0;
                out[1] = e.scan;
                return 2;
            }
        }
        return 0;
    }
    if (code == '\r' || code == '\n') {
        out[0] = console::key_enter;
        return 1;
    }
    // Tested before the lookup below, which has no entry for character 127 and would drop the key.
    if (code == 127 || code == 8) {
        out[0] = console::key_backspace;
        return 1;
    }
    if (code == 0) return 0;  // Ctrl+Space: no key of its own
    if (code < 127) {
        out[0] = int(code);  // Esc, Ctrl+D and the other control keys as they are
        return 1;
    }
    const int c = unicode_to_cp437(char32_t(code));
    if (c < 0) return 0;
    out[0] = c;
    return 1;
}

}  // namespace terminal
