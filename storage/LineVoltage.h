// The handset line's voltage readings travel and are stored in the raw units of its 12-bit
// measurement (283.87866 to the volt).
#pragma once

// The highest reading the measurement gives, about 14.4 V: the one bound of every line voltage
// check, so that what the line section takes an apartment's own set takes as well.
constexpr unsigned int kMostLineVoltageUnits = 4095;
