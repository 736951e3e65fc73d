// The degrees-minutes-seconds parser on arbitrary text (its message on a stray character
// goes to the screen model).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/reset.h"
#include "console/console.h"
#include "rotary/dms.h"
#include "setup/entry.h"
#include "state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_program_state();
    console::reset();
    console::set_text_mode(40);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const real80 angle = parse_dms(text);
    std::size_t commas = 0;
    for (char c : text) commas += c == ',';
    if (std::isnan(angle)) __builtin_trap();
    if (commas > 2 && angle != entry_esc) __builtin_trap();
    (void)format_dms(angle);
    return 0;
}
