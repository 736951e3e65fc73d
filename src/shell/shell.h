// Start-up, the main menu, the readout loop and exit.
#pragma once

// The whole run: start-up, main menu, exit. Returns the exit status: 0, or 1 when the
// settings could not be written at exit.
int program_main();
void draw_main_screen();
// One cycle of the main menu for one key; false when the run is to end.
bool main_menu_key(int key);
void read_encoders();
// Exit confirmation: true when the operator answered "y".
bool exit_confirmation();
bool exit_sequence();  // false when encode.cfg could not be written
