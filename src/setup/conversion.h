// The inch/mm conversion box of the Master Mode settings screen.
#pragma once

// The box's memory, kept by the settings screen that opens it for as long as it is open.
struct conversion_state {
    int key_in_hand = 0;
    bool pending = false;
};

void conversion_setup(char axis, conversion_state& state);
