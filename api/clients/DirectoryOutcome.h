// What a change sent to the directory came to, as the routes answer it: the directory's verdict
// under the change's tag, or its silence.
#pragma once

enum class DirectoryOutcome {
    // Taken as asked.
    kDone,
    // Not sent, or taken but not as asked: nothing of it is known to be stored as sent.
    kFailed,
    // Nothing held that the change names.
    kNotFound,
    // Sent, and no verdict came in time: the change may still be made.
    kUnconfirmed,
    // The directory could not store it: nothing of it was made.
    kNotStored,
    // The directory had no room for all of it.
    kFull,
};
