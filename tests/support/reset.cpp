#include "support/reset.h"

#include "acquire/readers.h"
#include "acquire/whole_counts.h"
#include "functions/functions.h"
#include "functions/kept.h"
#include "shell/config.h"
#include "state/snapshot.h"
#include "state/state.h"

void reset_program_state() {
    set_defaults();
    forget_configuration_load();
    saved_irq_handler_13 = saved_handler_record{};
    saved_irq_handler_15 = saved_handler_record{};
    reset_readers();
    reset_adapter();
    fn::reset_functions();
    fn::kept = fn::kept_record{};
    snapshot::reset();
}
