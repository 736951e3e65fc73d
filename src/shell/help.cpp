// Placeholder until this part is built.
#include "shell/help.h"

void help_viewer() {}
void about_screen() {}
void about_box() {}
