#include "api/handlers/DirectoryReplies.h"

#include "api/clients/AliasesClient.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"

HttpResponse& DirectoryFailReply(HttpResponse& response, DirectoryOutcome outcome, int code) {
    // Only a change not done is answered here: one done that comes here is the route's failure.
    const DirectoryOutcome failed =
        outcome == DirectoryOutcome::kDone ? DirectoryOutcome::kFailed : outcome;
    return VerdictReply(response, failed, VerdictRule{response.status, kRefusalIsFault, code});
}

bool DirectoryOutcomeReply(HttpResponse& response, int32_t addResult) {
    const DirectoryOutcome outcome = AliasesClient::OutcomeOf(addResult);
    if (outcome == DirectoryOutcome::kDone || outcome == DirectoryOutcome::kFailed) {
        return false;
    }
    DirectoryFailReply(response, outcome);
    return true;
}
