#include "api/clients/UnconfirmedChange.h"

namespace {

thread_local bool noted = false;

}  // namespace

namespace UnconfirmedChange {

void Note() {
    noted = true;
}

void Reset() {
    noted = false;
}

bool Noted() {
    return noted;
}

}  // namespace UnconfirmedChange
