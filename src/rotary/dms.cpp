// Placeholder until this part is built.
#include "rotary/dms.h"

std::string format_dms(real80) { return {}; }
real80 parse_dms(std::string_view) { return 0; }
real80 read_dms(std::string_view, int, int, int, int) { return 0; }
