// Reset and the vector table of the STM32F103: the initialised data copied from flash, the
// rest zeroed, then main. Only the core's vectors are used (SysTick included).
#include <stdint.h>

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
int main();
void systick_handler();
void reset_handler();
}

namespace {

void unused_vector() {
    for (;;) {
    }
}

}  // namespace

extern "C" void reset_handler() {
    const uint32_t* from = &_sidata;
    for (uint32_t* to = &_sdata; to < &_edata;) *to++ = *from++;
    for (uint32_t* to = &_sbss; to < &_ebss;) *to++ = 0;
    main();
    for (;;) {
    }
}

using vector = void (*)();

// The initial stack pointer, then the 15 core exceptions; SysTick is the last.
__attribute__((section(".isr_vector"), used)) const vector vectors[16] = {
    reinterpret_cast<vector>(&_estack),
    reset_handler,
    unused_vector,  // NMI
    unused_vector,  // HardFault
    unused_vector,  // MemManage
    unused_vector,  // BusFault
    unused_vector,  // UsageFault
    nullptr, nullptr, nullptr, nullptr,
    unused_vector,  // SVCall
    unused_vector,  // DebugMonitor
    nullptr,
    unused_vector,  // PendSV
    systick_handler,
};
