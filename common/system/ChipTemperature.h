// The temperature sensor of the SoC, read through its registers in /dev/mem.
#pragma once

// Maps the chip's register window once; false when /dev/mem cannot be opened or mapped.
bool MapSocRegisters();
// Degrees Celsius; without the register mapping the value for a reading of 0 (about -64.19).
double ReadChipTemperature();
