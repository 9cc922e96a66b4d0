// The directory's answer to one change sent to it (an add, update, delete or clear of callers'
// aliases or their line settings), published under the change's tag: whether it was taken, not
// stored, or stopped by the directory's limit, and what of it was left out.
#pragma once

#include "json/JsonObject.h"

enum class DirectoryVerdict { kTaken, kNotStored, kFull };

class DirectoryVerdictModel : public JsonObject {
public:
    DirectoryVerdictModel();

    // The verdict as written on the wire; false (and kTaken) for a text that is none of them.
    bool Read(DirectoryVerdict& verdict) const;
    void Set(DirectoryVerdict verdict);

    // "taken", "not stored" or "full".
    JsonStringField* verdict;
    // Records added, changed or removed.
    JsonIntField* changed;
    // Records refused as over the directory's limit.
    JsonIntField* overLimit;
    // Records dropped as they were already held (not unique).
    JsonIntField* nonUnique;
    // Records not taken for another reason: not valid, or (update) no record held to change.
    JsonIntField* leftOut;
};
