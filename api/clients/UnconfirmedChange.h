// Whether the request handled on this thread sent a change whose keeper did not confirm it in
// time (the change may still be made, so its route answers 504 rather than a failure), or that
// its keeper refused at once as it could not store it (nothing changed: 507).
#pragma once

namespace UnconfirmedChange {

// Called by a client when a change it published got no verdict within its bound.
void Note();
// Called by a client when the keeper said it could not store the change.
void NoteNotStored();
// Forgets both notes: called as a request's handling starts.
void Reset();
// Whether one was noted since the last Reset.
bool Noted();
bool NotStoredNoted();

}  // namespace UnconfirmedChange
