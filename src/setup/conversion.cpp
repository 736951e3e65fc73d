#include "setup/conversion.h"

#include "console/console.h"
#include "console/screen_helpers.h"
#include "state/switches.h"
#include "state/state.h"

using namespace console;

namespace {

// Box rows and columns are relative to the box window set at opening.
void draw_box() {
    // One row and one column larger than the box painted over it, which leaves a dark strip along
    // the bottom and right edges.
    set_text_window(5, 10, 20, 30);  // the shadow
    set_bk_color(dark_gray);
    clear_screen(2);
    set_text_window(5, 10, 19, 29);
    set_bk_color(light_gray);
    clear_screen(2);
    set_text_color(white);
    set_bk_color(brown);
    set_text_position(1, 1);
    out_text("                    ");
    set_text_position(1, 1);
    // The four line breaks lead to row 5 and the double breaks below to rows 7 and 9, where the
    // red keys and write_states also write.
    out_text("  Conversion setup\n\n\n\n");
    set_bk_color(light_gray);
    set_text_color(black);
    out_text("   Conversion\n\n");
    out_text("   inch TO mm\n\n");
    out_text("   mm TO inch");
    set_text_color(red);
    set_text_position(5, 4);
    out_text("C");
    set_text_position(7, 4);
    out_text("i");
    set_text_position(9, 4);
    out_text("m");
    set_text_color(black);
    set_text_position(15, 1);
    out_text("                Esc");
    set_text_color(yellow);
}

void write_states(int conversion) {
    const char* texts[3];
    if (conversion == 0) {
        texts[0] = texts[1] = texts[2] = "Off";
    } else if (conversion == 1) {
        texts[0] = "On ";
        texts[1] = "On ";
        texts[2] = "Off";
    } else if (conversion == 2) {
        texts[0] = "On ";
        texts[1] = "Off";
        texts[2] = "On ";
    } else {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        set_text_position(5 + 2 * i, 16);
        stream_text(texts[i]);
    }
}

// The key that dismisses the message becomes the next command.
void turn_on_first(conversion_state& state) {
    set_text_position(11, 4);
    out_text("Turn Conversion\n      on first.");
    state.key_in_hand = get_key();
    // Tells the loop to use this key instead of reading another: a 'c' pressed to dismiss the
    // message goes on to switch the conversion.
    state.pending = true;
    set_text_position(11, 4);
    out_text("               \n               ");
}

using conversion_action = void (*)(int16& conversion, conversion_state& state);

const screen::key_row<conversion_action> conversion_keys[] = {
    {'c', [](int16& conversion, conversion_state&) { conversion = flip_to_one_if_zero(conversion); }},
    {'i',
     [](int16& conversion, conversion_state& state) {
         if (conversion == 0) turn_on_first(state);
         if (conversion == 2) conversion = 1;
     }},
    {'m',
     [](int16& conversion, conversion_state& state) {
         if (conversion == 0) turn_on_first(state);
         if (conversion == 1) conversion = 2;
     }},
};

}  // namespace

void conversion_setup(char axis, conversion_state& state) {
    const int a = axis_index(axis);
    if (a >= 0) {
        int16& conversion = channel[a].conversion;
        draw_box();
        for (;;) {
            write_states(conversion);
            if (state.key_in_hand == key_esc) break;
            if (state.pending) {
                state.pending = false;
            } else {
                state.key_in_hand = get_key();
            }
            // Every row in turn, each seeing the key in hand as the row before left it: the
            // key that dismisses "Turn Conversion on first." goes on to the rows below.
            for (const screen::key_row<conversion_action>& row : conversion_keys)
                if (state.key_in_hand == row.key) row.act(conversion, state);
        }
    }
    set_text_window(1, 1, 25, 40);
    set_text_color(light_gray);
    state.key_in_hand = 0;
}
