// Two waits set for tests through the environment: "<first ms>,<second ms>", both positive. Unset
// on the device, where the programs keep their own.
#pragma once

#include <cstdio>
#include <cstdlib>

// False, and both left as they are, when `name` is unset or holds anything else.
inline bool ReadWaitPair(const char* name, int& first, int& second) {
    const char* text = getenv(name);
    int a = 0;
    int b = 0;
    if (text == nullptr || sscanf(text, "%d,%d", &a, &b) != 2 || a <= 0 || b <= 0) {
        return false;
    }
    first = a;
    second = b;
    return true;
}
