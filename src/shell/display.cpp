// Placeholder until this part is built.
#include "shell/display.h"

void display_pass() {}
