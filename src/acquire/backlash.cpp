// Placeholder until this part is built.
#include "acquire/backlash.h"

real80 apply_backlash(char, real80, real80 count) { return count; }
