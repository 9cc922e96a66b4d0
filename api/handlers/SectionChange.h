// What a route that changes one settings section returns: a refusal given at once, before the
// change, or the change to make in its section's turn, answered when its verdict comes. The route
// is registered with its section (ApiController::ChangeRoute), which names the turn; nothing else
// makes one, so a route built on it waits for nothing and the controller runs it on the server's
// loop.
#pragma once

#include <utility>

#include "api/clients/SettingsCache.h"
#include "api/server/HttpTypes.h"

class SectionChange {
public:
    // A request refused before its change: answered now.
    static SectionChange Refused(HttpResponse response) {
        return SectionChange(std::move(response), nullptr);
    }
    // The change, run when the section's turn comes (see SettingsCache::ChangeInTurn): it reads
    // the cached section only then, and makes one change that answers later or none.
    static SectionChange InTurn(TurnChange change) {
        return SectionChange(HttpResponse(), std::move(change));
    }

    // The answer: the refusal, or the change made in the turn of `section`; `busy` when the turn
    // did not come in time.
    HttpResponse Answer(SettingsCache& cache, Section section, const HttpRequest& request,
                        HttpResponse busy) {
        if (!change_) {
            return std::move(response_);
        }
        return cache.ChangeInTurn(SetTopicOf(section), request, std::move(change_),
                                  std::move(busy));
    }

private:
    SectionChange(HttpResponse response, TurnChange change)
        : response_(std::move(response)), change_(std::move(change)) {}

    HttpResponse response_;
    TurnChange change_;
};
