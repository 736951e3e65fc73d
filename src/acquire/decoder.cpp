// Placeholder until this part is built.
#include "acquire/decoder.h"

real80 quadrature_step(int16, real80, real80 count, int16) { return count; }
