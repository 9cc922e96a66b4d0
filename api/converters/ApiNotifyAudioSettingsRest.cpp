/*
 * Holds the range check for audio levels, apart from the converter.
 */
#include "api/converters/ApiNotifyAudioSettings.h"

bool IsAudioLevelValid(int32_t level) {
    return static_cast<uint32_t>(level) < 16;
}
