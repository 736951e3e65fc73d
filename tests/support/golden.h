// Golden screens: a whole screen, its text and colours, said once in a file.
//
// A file tests/golden/NAME.txt holds the 25 rows of text (code page 437 as UTF-8, a cell
// holding byte 0 as U+2400), a line "-- foreground", the 25 rows of every cell's foreground
// colour, a line "-- background" and the 25 rows of its background: one hex digit a cell, the
// PC colour number (0 black, 4 red, 7 light grey, 9 light blue, e yellow, f white; see
// console.h). A 40-column screen has 40 cells a row.
//
// EXPECT_TRUE(harness::matches_golden("NAME")) compares the present screen with the file;
// a difference lists, for each section, the rows that differ, expected then actual.
//
// To write or rewrite the files from the screens the tests leave, run the tests with
// DRO_UPDATE_GOLDEN=1 (e.g. DRO_UPDATE_GOLDEN=1 build/dro_tests --gtest_filter='master.*'),
// then read the change with git diff before committing it: the test passes while writing.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace harness {

// The present screen in the golden format.
std::string golden_image();
::testing::AssertionResult matches_golden(const std::string& name);

}  // namespace harness
