// The settings screen of Mode A to D: the zero point of one axis in the current mode.
#pragma once

void mode_settings(char axis);
