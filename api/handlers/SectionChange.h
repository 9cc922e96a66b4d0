// What a route that changes one settings section returns: a refusal given at once, before the
// change, or the change made in its section's turn and answered when its verdict comes
// (ChangeInTurn). Nothing else makes one, so a route built on it waits for nothing and the
// controller runs it on the server's loop.
#pragma once

#include <utility>

#include "api/clients/SettingsCache.h"
#include "api/server/HttpTypes.h"

class SectionChange {
public:
    // A request refused before its change: answered now.
    static SectionChange Refused(HttpResponse response) {
        return SectionChange(std::move(response));
    }

    HttpResponse TakeResponse() { return std::move(response_); }

private:
    friend SectionChange ChangeInTurn(SettingsCache& cache, TopicId setTopic,
                                      const HttpRequest& request, TurnChange change);
    explicit SectionChange(HttpResponse response) : response_(std::move(response)) {}

    HttpResponse response_;
};
