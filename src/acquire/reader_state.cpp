#include "acquire/readers.h"

namespace reader {
reader_record poll;
reader_record irq_reader;
}  // namespace reader

void reset_readers() {
    reader::poll = reader_record{};
    reader::irq_reader = reader_record{};
}
