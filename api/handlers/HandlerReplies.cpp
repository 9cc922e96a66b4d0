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

HttpResponse& EmptyReply(HttpResponse& response, int32_t status) {
    response.status = status;
    response.body.clear();
    return response;
}

HttpResponse BusyReply(int32_t retryAfterSeconds) {
    HttpResponse response = StartReply(503);
    response.headers["Retry-After"] = std::to_string(retryAfterSeconds > 0 ? retryAfterSeconds : 1);
    response.SetBody(MakeErrorJsonWithDetail(API_ERROR_INTERNAL, "busy with an earlier request"));
    return response;
}

void AuditRequest(const HttpRequest& request) {
    LogToRemoteSyslog(7, "Method: %s, Parameter: %s, Username: %s", request.method.c_str(),
                      request.path.c_str(), GetBasicAuthUserName(request.authorization).c_str());
}

namespace {
thread_local std::string refusedField;
}  // namespace

std::string VerdictKey(const SettingsVerdict& verdict) {
    return verdict.field.empty() ? "" : "'" + RestKeyOf(verdict.section, verdict.field) + "'";
}

int32_t VerdictStatus(const SettingsVerdict& verdict, int32_t okStatus) {
    switch (verdict.kind) {
        case SettingsVerdict::kTaken:
        case SettingsVerdict::kUnchanged:
            return okStatus;
        case SettingsVerdict::kRefused:
            refusedField = VerdictKey(verdict);
            return 400;
        case SettingsVerdict::kNotSent:
            return 503;
        case SettingsVerdict::kNoVerdict:
            // Sent, and no verdict in time: it may still be made.
            return 504;
        case SettingsVerdict::kNotKept:
        case SettingsVerdict::kNotAppliedFull:
            return 507;
        case SettingsVerdict::kNotFound:
            return 404;
        case SettingsVerdict::kNotApplied:
        case SettingsVerdict::kNoSection:
            break;
    }
    return 500;
}

HttpResponse& VerdictReply(HttpResponse& response, const SettingsVerdict& verdict, int32_t okStatus,
                           int refusedCode) {
    response.status = VerdictStatus(verdict, okStatus);
    if (verdict.kind == SettingsVerdict::kRefused) {
        response.SetBody(MakeErrorJsonWithDetail(refusedCode, VerdictKey(verdict)));
    } else if (verdict.kind == SettingsVerdict::kNotKept) {
        response.SetBody(StorageFullJson());
    } else if (verdict.kind == SettingsVerdict::kNotApplied ||
               verdict.kind == SettingsVerdict::kNotAppliedFull) {
        response.SetBody(NotAppliedJson(verdict.kind == SettingsVerdict::kNotAppliedFull));
    }
    return response;
}

std::function<HttpResponse(const SettingsVerdict&)> VerdictAnswer(const HttpResponse& response,
                                                                  int32_t okStatus,
                                                                  int refusedCode) {
    return [response, okStatus, refusedCode](const SettingsVerdict& verdict) {
        HttpResponse answer = response;
        return VerdictReply(answer, verdict, okStatus, refusedCode);
    };
}

const std::string& RefusedField() {
    return refusedField;
}

void ClearRefusedField() {
    refusedField.clear();
}

int32_t RefuseKey(const char* restKey) {
    refusedField = std::string("'") + restKey + "'";
    return 400;
}

int32_t RefuseKey(const RefusedKey& refused) {
    refusedField = refused.Detail();
    return 400;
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
