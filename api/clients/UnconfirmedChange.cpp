/*
 * Two flags kept per thread and set until Reset clears them, so a request has to stay on one
 * thread throughout.
 */
#include "api/clients/UnconfirmedChange.h"

namespace {

thread_local bool noted = false;
thread_local bool notStored = false;

}  // namespace

namespace UnconfirmedChange {

void Note() {
    noted = true;
}

void NoteNotStored() {
    notStored = true;
}

void Reset() {
    noted = false;
    notStored = false;
}

bool Noted() {
    return noted;
}

bool NotStoredNoted() {
    return notStored;
}

}  // namespace UnconfirmedChange
