#include "api/clients/LaterVerdict.h"

#include <utility>

#include "api/server/ApiErrors.h"

void LaterVerdict::Pending::Settle(const SettingsVerdict& verdict) {
    Make ready;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (settled) {
            return;
        }
        settled = true;
        outcome = verdict;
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

HttpResponse LaterVerdict::Answer(const SettingsVerdict& verdict, Make given) {
    answered_ = true;
    // Every answer says a change its keeper could not store the same way.
    Make make = [given = std::move(given)](const SettingsVerdict& outcome) {
        HttpResponse response = given(outcome);
        if (outcome.kind == SettingsVerdict::kNotApplied ||
            outcome.kind == SettingsVerdict::kNotAppliedFull) {
            response.status = outcome.kind == SettingsVerdict::kNotAppliedFull ? 507 : 500;
            response.SetBody(NotAppliedJson(outcome.kind == SettingsVerdict::kNotAppliedFull));
        } else if (response.status == 507) {
            response.SetBody(StorageFullJson());
        }
        return response;
    };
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
