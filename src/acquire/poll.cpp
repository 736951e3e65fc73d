// Placeholder until this part is built.
#include "acquire/readers.h"

void poll_encoders(int16) {}
