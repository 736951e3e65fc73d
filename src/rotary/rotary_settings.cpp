// Placeholder until this part is built.
#include "rotary/rotary_settings.h"

void rotary_settings(char) {}
