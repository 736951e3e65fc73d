// The type of an interrupt vector's entry: a handler that takes and returns nothing.
#pragma once

using interrupt_handler = void (*)();
