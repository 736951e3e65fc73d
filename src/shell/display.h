// The display pass: each changed axis's value, revolutions and error marker on the readout.
#pragma once

void display_pass();

// Said once on a readout just drawn, when counting resumes after a time away from the port
// in which counts may have been missed (the polling reader does not count outside the
// readout). The next frame drawn clears it.
void show_counts_missed();
