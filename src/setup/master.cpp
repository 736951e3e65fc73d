// Placeholder until this part is built.
#include "setup/master.h"

void master_settings(char) {}
