#include "api/handlers/DirectoryReplies.h"

#include "api/clients/AliasesClient.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"

HttpResponse& DirectoryFailReply(HttpResponse& response, DirectoryOutcome outcome, int32_t status,
                                 int code) {
    switch (outcome) {
        case DirectoryOutcome::kUnconfirmed:
            response.status = 504;
            response.SetBody(UnconfirmedChangeJson());
            return response;
        case DirectoryOutcome::kNotStored:
            response.status = 507;
            response.SetBody(StorageFullJson());
            return response;
        case DirectoryOutcome::kFull:
            return DirectoryFullReply(response);
        default:
            return code == kNoBody ? EmptyReply(response, status)
                                   : FailReply(response, status, code);
    }
}

bool DirectoryOutcomeReply(HttpResponse& response, int32_t addResult) {
    const DirectoryOutcome outcome = AliasesClient::OutcomeOf(addResult);
    if (outcome == DirectoryOutcome::kDone || outcome == DirectoryOutcome::kFailed) {
        return false;
    }
    DirectoryFailReply(response, outcome);
    return true;
}
