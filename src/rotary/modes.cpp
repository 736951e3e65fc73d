// Placeholder until this part is built.
#include "rotary/modes.h"

void mode_settings(char) {}
