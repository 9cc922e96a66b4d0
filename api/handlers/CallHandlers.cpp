// The call routes: a call to a dialled number through the intercom, and its end.
#include <string>

#include "api/clients/CallControlClient.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"

namespace {

constexpr size_t kMaxNumberLength = 16;

}  // namespace

HttpResponse ApiController::OnCallStart(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    RequestParams params;
    if (!params.Parse(request.body)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
    }
    std::string number;
    RefusedKey refused;
    if (!refused.NeedText(params, "number", number) ||
        !refused.Check(!number.empty() && number.size() <= kMaxNumberLength, "number")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    switch (callControl_->DialAlias(number)) {
        case CallControlClient::kDialStarted:
            return response;
        case CallControlClient::kDialNotFound:
            return FailReply(response, 404, API_ERROR_CALL_NUMBER_NOT_FOUND);
        case CallControlClient::kDialBlocked:
            return FailReply(response, 400, API_ERROR_CALL_NUMBER_BLOCKED);
        case CallControlClient::kDialNotSent:
            return EmptyReply(response, 503);
        default:
            return EmptyReply(response, 500);
    }
}

// 204 once the intercom took the end; 503 when it could not be sent, 504 when sent and not
// answered.
HttpResponse ApiController::OnCallStop(HttpRequest&) {
    HttpResponse response = StartReply(204);
    return VerdictReply(response, callControl_->CancelCall(), 204, API_ERROR_WRONG_PARAMETERS);
}
