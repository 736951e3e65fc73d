#pragma once

constexpr int axis_row[3] = {10, 12, 14};

void draw_readout_frame();
