// The help viewer (quad.hlp) and the About box.
#pragma once

// The installed quad.hlp, read when the current folder has none (nullptr: no such copy).
extern const char* installed_help_file;

void help_viewer();
void about_screen();
void about_box();
