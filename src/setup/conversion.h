// The inch/mm conversion box of the Master Mode settings screen.
#pragma once
#include "state/state.h"

constexpr real80 inch_to_mm = 25.4L;
constexpr real80 mm_to_inch = 0.03937L;

// v in the units an axis with this conversion setting shows: 1 inch to mm, 2 mm to inch, any
// other value leaves it.
inline real80 converted(int16 conversion, real80 v) {
    if (conversion == 1) return v * inch_to_mm;
    if (conversion == 2) return v * mm_to_inch;
    return v;
}

// The box's memory, kept by the settings screen that opens it for as long as it is open.
struct conversion_state {
    int key_in_hand = 0;
    bool pending = false;
};

void conversion_setup(char axis, conversion_state& state);
