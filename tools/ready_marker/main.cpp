// Declares the system ready (no argument) or not ready ("clear") for the programs that wait for
// it, as the system configuration program will. The segment name takes PANEL_SHM_PREFIX.
#include <cstdio>
#include <cstring>

#include "common/system/SystemReady.h"

int main(int argc, char** argv) {
    bool clear = argc == 2 && std::strcmp(argv[1], "clear") == 0;
    if (argc > 2 || (argc == 2 && !clear)) {
        std::fprintf(stderr, "usage: %s [clear]\n", argv[0]);
        return 2;
    }
    return SetSystemReady(!clear) != 0 ? 0 : 1;
}
