// One requester at a time for a client whose answers come through shared mailboxes: a request
// holds the turn from its publish to its answer, and a handler that reads what its requests left
// (a walk's wholeness, a check before a change) holds it across all of them. Recursive, so that
// the client's methods may call one another under a handler's turn. Never taken on the broker's
// callback thread, which only fills the mailboxes.
#pragma once

#include <mutex>

#include "api/server/LoopThread.h"

class RequestTurn {
public:
    using Hold = std::unique_lock<std::recursive_mutex>;

    // On the server's loop thread, which must not wait, the turn is taken only when it is free at
    // once, and the try is refused all the same: a turn is held across a peer's answer.
    [[nodiscard]] Hold Take() const {
        if (LoopThread::RefusesWait("a client's turn")) {
            return Hold(mutex_, std::try_to_lock);
        }
        return Hold(mutex_);
    }

private:
    mutable std::recursive_mutex mutex_;
};
