// Putting the whole program back as a fresh process has it, for the tests.
#pragma once

// Everything back to the state of a fresh process: defaults, the readers' records, the saved
// vectors, mode zeros, the readout's fields. Used by the test harness before each test.
void reset_program_state();
