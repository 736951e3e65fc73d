#pragma once

void help_viewer();
void about_screen();
void about_box();
