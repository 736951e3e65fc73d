// The display pass: each changed axis's value, revolutions and error marker on the readout.
#pragma once

void display_pass();
