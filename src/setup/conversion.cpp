// Placeholder until this part is built.
#include "setup/conversion.h"

void conversion_setup(char, conversion_state&) {}
