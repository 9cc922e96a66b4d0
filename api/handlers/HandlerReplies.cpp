/*
 * Turns the outcome of a request into an HTTP status and error body, so that handlers do not
 * choose them one by one. A settings verdict goes through the switch in VerdictReply, and a
 * directory outcome is first translated into such a verdict. The helpers that take a response
 * change it in place and return the same reference, so a handler can return the call directly.
 * Nothing is shared between calls.
 */
#include "api/handlers/HandlerReplies.h"

#include <utility>

#include "api/clients/SettingsCache.h"
#include "api/handlers/ApiController.h"
#include "api/server/ApiErrors.h"
#include "api/server/PathHelpers.h"
#include "api/server/RestKeyNames.h"
#include "common/runtime/RemoteSyslog.h"

HttpResponse StartReply(int32_t status) {
    HttpResponse response;
    response.status = status;
    MakeDefaultHeaders(response.headers);
    return response;
}

HttpResponse StartText(int32_t status) {
    HttpResponse response = StartReply(status);
    response.headers["Content-Type"] = "text/plain";
    return response;
}

// For 504 and 507 the code is ignored, since those statuses have fixed bodies; with any other
// status it selects the error body.
HttpResponse& FailReply(HttpResponse& response, int32_t status, int code) {
    response.status = status;
    // Every route tells a change sent and not confirmed the same way.
    response.SetBody(status == 504   ? UnconfirmedChangeJson()
                     : status == 507 ? StorageFullJson()
                                     : MakeErrorJson(code));
    return response;
}

HttpResponse& ParseFailReply(HttpResponse& response, int code, const RequestParams& body) {
    response.status = 400;
    RefusedKey refused;
    // Without a refused member the body is still built from the code, but names no key.
    if (body.RefusedMember()) {
        refused.Refuse(*body.RefusedMember());
    }
    response.SetBody(refused.Body(code));
    return response;
}

HttpResponse& DirectoryFullReply(HttpResponse& response) {
    response.status = 507;
    response.SetBody(DirectoryFullJson());
    return response;
}

// Only the body is cleared; headers set earlier stay on the response.
HttpResponse& EmptyReply(HttpResponse& response, int32_t status) {
    response.status = status;
    response.body.clear();
    return response;
}

HttpResponse BusyReply(int32_t retryAfterSeconds) {
    HttpResponse response = StartReply(503);
    // Zero or a negative wait is sent as 1, so the client is never told to come back at once.
    response.headers["Retry-After"] = std::to_string(retryAfterSeconds > 0 ? retryAfterSeconds : 1);
    response.SetBody(MakeErrorJsonWithDetail(API_ERROR_INTERNAL, "busy with an earlier request"));
    return response;
}

void AuditRequest(const HttpRequest& request) {
    LogToRemoteSyslog(7, "Method: %s, Parameter: %s, Username: %s", request.method.c_str(),
                      request.path.c_str(), GetBasicAuthUserName(request.authorization).c_str());
}

std::string VerdictKey(const SettingsVerdict& verdict) {
    return verdict.field.empty() ? "" : "'" + RestKeyOf(verdict.section, verdict.field) + "'";
}

// Cases that return have settled their whole answer; those that break set only a status (500, 503
// or 404) and leave the body to failCode below the switch. A new kind must do one or the other, or
// the response keeps the status it came with.
HttpResponse& VerdictReply(HttpResponse& response, const SettingsVerdict& verdict,
                           const VerdictRule& rule) {
    switch (verdict.kind) {
        case SettingsVerdict::kTaken:
        case SettingsVerdict::kUnchanged:
            // The body is left alone, so what the handler put there goes out with okStatus.
            response.status = rule.okStatus;
            return response;
        case SettingsVerdict::kRefused:
            if (rule.refusedCode != kRefusalIsFault) {
                response.status = 400;
                response.SetBody(MakeErrorJsonWithDetail(rule.refusedCode, VerdictKey(verdict)));
                return response;
            }
            response.status = 500;
            break;
        case SettingsVerdict::kNotKept:
            // Returns before failCode is looked at, so even a kNoBody route sends the storage's
            // words here.
            return FailReply(response, 507, API_ERROR_INTERNAL);
        case SettingsVerdict::kNotApplied:
        case SettingsVerdict::kNotAppliedFull: {
            const bool full = verdict.kind == SettingsVerdict::kNotAppliedFull;
            response.status = full ? 507 : 500;
            response.SetBody(NotAppliedJson(full));
            return response;
        }
        case SettingsVerdict::kNotSent:
            response.status = 503;
            break;
        case SettingsVerdict::kNoVerdict:
            // Sent, and no verdict in time: it may still be made. A route that writes failure
            // bodies says so in the words every route gives it.
            response.status = 504;
            // Only kKeepBody holds the text back: a kNoBody route still gets the 504 body, because
            // the client has to learn that the change may yet happen.
            return rule.failCode == kKeepBody ? response
                                              : FailReply(response, 504, API_ERROR_INTERNAL);
        case SettingsVerdict::kNotFound:
            response.status = 404;
            break;
        case SettingsVerdict::kNoSection:
            response.status = 500;
            break;
    }
    if (rule.failCode == kNoBody) {
        return EmptyReply(response, response.status);
    }
    // With kKeepBody neither branch runs: the status has changed and the body is whatever the
    // caller had set.
    if (rule.failCode != kKeepBody) {
        FailReply(response, response.status, rule.failCode);
    }
    return response;
}

HttpResponse& VerdictReply(HttpResponse& response, const SettingsVerdict& verdict, int32_t okStatus,
                           int refusedCode, int failCode) {
    return VerdictReply(response, verdict, VerdictRule{okStatus, refusedCode, failCode});
}

HttpResponse& VerdictReply(HttpResponse& response, DirectoryOutcome outcome,
                           const VerdictRule& rule) {
    // Taken out first because no settings verdict stands for a full directory: kNotKept would also
    // give 507, but in the storage's words.
    if (outcome == DirectoryOutcome::kFull) {
        return DirectoryFullReply(response);
    }
    // The rest say what a settings verdict says.
    SettingsVerdict verdict;
    switch (outcome) {
        case DirectoryOutcome::kDone:
            verdict.kind = SettingsVerdict::kTaken;
            break;
        case DirectoryOutcome::kUnconfirmed:
            verdict.kind = SettingsVerdict::kNoVerdict;
            break;
        case DirectoryOutcome::kNotStored:
            verdict.kind = SettingsVerdict::kNotKept;
            break;
        default:
            // No field is set on the verdict, and kNoSection gives 500 with the body the rule's
            // failCode asks for.
            verdict.kind = SettingsVerdict::kNoSection;
            break;
    }
    return VerdictReply(response, verdict, rule);
}

LaterVerdict::Make VerdictAnswer(const HttpResponse& response, int32_t okStatus, int refusedCode,
                                 int failCode) {
    // Captured by value because the verdict may come after the handler has returned and its
    // response is gone.
    return [response, okStatus, refusedCode, failCode](const SettingsVerdict& verdict) {
        // The captured response is const inside the lambda, so each call fills in a copy of its
        // own.
        HttpResponse answer = response;
        return VerdictReply(answer, verdict, okStatus, refusedCode, failCode);
    };
}

HttpResponse& UnconfirmedReply(HttpResponse& response) {
    SettingsVerdict unconfirmed;
    unconfirmed.kind = SettingsVerdict::kNoVerdict;
    // Only the failure code counts for this verdict; the success status and refusal code merely
    // fill the rule.
    return VerdictReply(response, unconfirmed, response.status, API_ERROR_WRONG_PARAMETERS,
                        API_ERROR_INTERNAL);
}

BlockOutcome VerdictOutcome(const SettingsVerdict& verdict, int32_t okStatus) {
    // A scratch reply: only its status is read, so the mapping stays in VerdictReply and the body
    // is dropped.
    HttpResponse reply;
    VerdictReply(reply, verdict, okStatus, API_ERROR_WRONG_PARAMETERS);
    return BlockOutcome(reply.status,
                        verdict.kind == SettingsVerdict::kRefused ? VerdictKey(verdict) : "");
}

BlockOutcome RefuseKey(const char* restKey) {
    return BlockOutcome(400, std::string("'") + restKey + "'");
}

BlockOutcome RefuseKey(const RefusedKey& refused) {
    return BlockOutcome(400, refused.Detail());
}

HttpResponse& RefusalReply(HttpResponse& response, int code, const RefusedKey& refused) {
    response.status = 400;
    response.SetBody(refused.Body(code));
    return response;
}

HttpResponse& RefusalReply(HttpResponse& response, int code, const std::string& key) {
    RefusedKey refused;
    refused.Refuse(key);
    return RefusalReply(response, code, refused);
}

HttpResponse& RefusalOrEmptyReply(HttpResponse& response, int code, const RefusedKey& refused) {
    if (!refused.Any()) {
        return EmptyReply(response, 400);
    }
    return RefusalReply(response, code, refused);
}
