// readout.cfg, beside encode.cfg: the functions' settings and the kept positions, one
// "key value" a line after a version line. encode.cfg keeps its own format; this file holds
// everything it has no place for. A missing or damaged file never stops the program: the
// trouble is said once on the readout and the defaults stand.
#pragma once
#include <cstdio>
#include <string>

#include "state/state.h"

namespace fn {

constexpr const char* companion_path = "readout.cfg";
constexpr int companion_version = 1;

// What a key's value is.
enum class value_kind { real, whole16, whole32, whole64, hex32, text, pattern_kind };

// One key of the file: its name and where its value lives.
struct companion_key {
    std::string name;
    value_kind kind;
    void* value;
};

// Another room's keys (a per-axis rate, say), kept in the file beside ours: called each time
// the table is made, it adds its keys with `add`.
using key_contributor = void (*)(void (*add)(const companion_key&));
void add_companion_keys(key_contributor contributor);

// Reads the file over the current values (kept positions into the kept record); a trouble
// sets readout_note once.
void load_companion();
// Reads the text as the file's (tests); returns the first trouble, "" when there was none.
std::string read_companion(const std::string& text);
// The file's text as save_companion writes it.
std::string companion_text();
// False when the file could not be written (the operator has been told why, and with
// `wait_key` has pressed a key).
bool save_companion(bool wait_key = true);

}  // namespace fn
