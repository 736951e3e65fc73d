// The Master Mode settings screen of a linear axis.
#pragma once

void master_settings(char axis);
