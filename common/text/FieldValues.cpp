// Value helpers of the settings models.
#include "common/text/FieldValues.h"

#include <algorithm>
#include <cstring>

namespace {

// The type T alone decides how many bytes are written, in the machine's own byte order, so field
// must have room for sizeof(T).
template <typename T>
bool Put(T value, void* field) {
    if (field == nullptr) {
        return false;
    }
    std::memcpy(field, &value, sizeof value);
    return true;
}

}  // namespace

bool ValuesEqual(int a, int b) {
    return a == b;
}

bool VersionsEqual(uint32_t a, uint32_t b) {
    return a == b;
}

// With limits the wrong way round, 10 and 3, a value of 5 gives 10 and a value of 12 gives 3.
int Clamp(int value, int minimum, int maximum) {
    if (value < minimum) {
        return minimum;
    }
    return value > maximum ? maximum : value;
}

bool PutInt32(int32_t value, void* field) {
    return Put(value, field);
}
bool PutUInt32(uint32_t value, void* field) {
    return Put(value, field);
}
bool PutInt(int value, void* field) {
    // Naming int32_t fixes the stored width at 32 bits.
    return Put<int32_t>(value, field);
}
bool PutInt16(int16_t value, void* field) {
    return Put(value, field);
}
bool PutUInt8(uint8_t value, void* field) {
    return Put(value, field);
}
bool PutChar(char value, void* field) {
    return Put(value, field);
}
bool PutBool(bool value, void* field) {
    // Stored through uint8_t, so the width does not depend on the size of bool.
    return Put<uint8_t>(value ? 1 : 0, field);
}

// Turns 11 22 33 44 into 44 33 22 11; a single byte stays as it is and still returns true.
bool ReverseBytes(void* bytes, int n) {
    if (bytes == nullptr || n < 1) {
        return false;
    }
    uint8_t* p = static_cast<uint8_t*>(bytes);
    std::reverse(p, p + n);
    return true;
}
