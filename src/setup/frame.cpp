// Placeholder until this part is built.
#include "setup/frame.h"

void draw_readout_frame() {}
