#include "acquire/readers.h"

namespace reader {
reader_record poll;
reader_record irq_reader;
bool handler_counting;
}  // namespace reader

// Only a fresh start calls it, before any handler is installed: nothing to hold off.
void reset_readers() NO_THREAD_SAFETY_ANALYSIS {
    reader::poll = reader_record{};
    reader::irq_reader = reader_record{};
    reader::handler_counting = false;
}
