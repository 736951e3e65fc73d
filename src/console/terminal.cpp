// Placeholder until the terminal renderer is built.
#include "console/terminal.h"

namespace terminal {
void install() {}
void shutdown() {}
}  // namespace terminal
