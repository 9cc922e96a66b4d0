/*
 * Joins a settings verdict with the route's way of answering it, whichever comes first. Settle and
 * Answer meet under the mutex in Pending: the second to arrive finds the other's part there and
 * completes the deferred answer, so it is completed once.
 */
#include "api/clients/LaterVerdict.h"

#include <utility>

void LaterVerdict::Pending::Settle(const SettingsVerdict& verdict) {
    Make ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (settled) {
            return;
        }
        settled = true;
        outcome = verdict;
        // Empty when Answer has not come yet; Answer then finds settled set and completes the
        // answer itself, outside the lock as here.
        ready = make;
    }
    if (ready) {
        later->Complete(ready(verdict));
    }
}

LaterVerdict::~LaterVerdict() {
    if (pending_ && !answered_ && pending_->abandon) {
        pending_->abandon();
    }
}

HttpResponse LaterVerdict::Answer(const SettingsVerdict& verdict, Make make) {
    answered_ = true;
    if (!pending_) {
        return make(verdict);
    }
    bool settled = false;
    SettingsVerdict outcome;
    // Settled before the route answered: the answer is made here, else by the verdict's arrival.
    Make here;
    {
        std::lock_guard<std::mutex> lock(pending_->mutex);
        settled = pending_->settled;
        outcome = pending_->outcome;
        if (settled) {
            here = std::move(make);
        } else {
            pending_->make = std::move(make);
        }
    }
    if (settled) {
        pending_->later->Complete(here(outcome));
    }
    HttpResponse response;
    response.status = 500;
    response.later = pending_->later;
    return response;
}
