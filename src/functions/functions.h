// The machinist's functions on top of the readout: lathe diameter, a tool table, hole
// patterns. Each acts on the value the readout forms (after the mode's zero and the
// conversion), never on the counts; a rotary axis ignores them all.
#pragma once
#include <string>

#include "state/state.h"

namespace fn {

constexpr int tool_count = 20;          // tools 1..20; 0 is "no tool"
constexpr int description_length = 16;  // characters of a tool's description

struct tool_record {
    // Per axis, in counting units as a radius: shown converted, and doubled on a diameter axis.
    real80 offset[axis_count];
    std::string description;
};

enum class pattern_kind : int16 { circle = 0, line = 1 };
constexpr int max_holes = 99;

// A bolt-hole circle or a line of holes, in the units the X and Y readings show (converted,
// with the tool, as radii).
struct pattern_record {
    pattern_kind kind;
    real80 centre[2];  // the circle's centre, or the line's first hole
    real80 diameter;   // circle
    real80 start;      // circle: the first hole's angle in degrees, counter-clockwise from +X
    real80 arc;        // circle: the angle the holes span; 360 spreads them round the whole circle
    real80 angle;      // line: its direction in degrees
    real80 spacing;    // line: from hole to hole
    int16 holes;
};

// [main], all of them.
extern tool_record tools[tool_count + 1];  // [0] stays empty: no offsets
extern int16 active_tool;                  // 0 none, else 1..tool_count
extern pattern_record pattern;
extern bool pattern_active;  // X and Y show the distance to go to the chosen hole
extern int16 chosen_hole;    // 1..pattern.holes
// The one line of news on the readout (a half done, a tool being chosen, a file's trouble);
// shown until the next key of the readout loop.
extern std::string readout_note;

// Everything back to its start-up value (and the tests' fresh state).
void reset_functions();

// Whether the axis takes the functions: a linear axis (any rotary value but 1).
inline bool takes_functions(int a) { return rotary[a].on != 1; }

// The value shown for linear axis a, given the value v the readout formed for it.
real80 function_value(int a, real80 v);

// The reading of axis a in the current mode as the Parts form it, from master value `master`:
// less the mode's zero, converted; before any function.
real80 formed_value(int a, real80 master);
// The master value the readout last showed for axis a (the count with backlash off).
real80 shown_master(int a);

// A length in counting units as axis a shows it (converted), and back.
real80 to_shown_units(int a, real80 length);
real80 from_shown_units(int a, real80 length);
// A radius as axis a shows and takes it: doubled on a diameter axis, and back.
real80 as_entered(int a, real80 radius);
real80 from_entered(int a, real80 entered);

// The hole's position (1-based) on X and Y.
void hole_position(const pattern_record& p, int hole, real80 out[2]);
// Makes the chosen hole's position the target the readout subtracts.
void aim_at_chosen_hole();
void next_hole();
void previous_hole();

}  // namespace fn
