// Placeholder until this part is built.
#include "acquire/zero.h"

void zero_axis(char) {}
