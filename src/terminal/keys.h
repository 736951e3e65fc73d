// Terminal keys (as curses reads them) turned into the key codes of the keyboard queue.
#pragma once
#include <cstdint>

namespace terminal {

// function_key: curses returned a KEY_* code (KEY_CODE_YES); otherwise `code` is a
// character. Writes the key codes to out (a function or cursor key gives 0 and its scan
// code) and returns how many: 0 for a key the program has no code for.
int translate_key(bool function_key, std::uint32_t code, int (&out)[2]);

}  // namespace terminal
