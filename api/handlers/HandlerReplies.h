// Reply helpers every route handler shares: the default headers, error bodies, the audit line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "api/clients/DirectoryOutcome.h"
#include "api/clients/LaterVerdict.h"
#include "api/clients/SettingsCache.h"
#include "api/clients/SettingsVerdict.h"
#include "api/handlers/BlockStatus.h"
#include "api/server/HttpTypes.h"
#include "api/server/RefusedKey.h"
#include "common/text/TopicCatalogue.h"

// A reply with the default headers and `status`, no body.
HttpResponse StartReply(int32_t status);
// StartReply for a plain text body.
HttpResponse StartText(int32_t status);
// `status` with the error body of `code`.
HttpResponse& FailReply(HttpResponse& response, int32_t status, int code);
// 400 for a body ParseBody did not take: the error body of code, naming the member whose number
// is out of any range (1e400) when that was why.
HttpResponse& ParseFailReply(HttpResponse& response, int code, const RequestParams& body);
// 507: the directory had no room for the add.
HttpResponse& DirectoryFullReply(HttpResponse& response);
// `status` without a body.
HttpResponse& EmptyReply(HttpResponse& response, int32_t status);
// 503 for a request whose resource another one is using: when to come back (Retry-After) and
// why, at once instead of after a wait for the other's run.
HttpResponse BusyReply(int32_t retryAfterSeconds);
// The request's audit line on the remote log: method, path and user.
void AuditRequest(const HttpRequest& request);

// VerdictRule's failCode for a route whose failures keep the body the response has.
constexpr int kKeepBody = -1;
// VerdictRule's failCode for a route whose failures without words of their own have no body.
constexpr int kNoBody = -2;
// VerdictRule's refusedCode for a route where a refusal is its keeper's own fault: 500, told as
// the failures without words of their own.
constexpr int kRefusalIsFault = -1;
// How a route tells a verdict: okStatus for a change taken; a refusal as 400 with the error body
// of refusedCode naming the refused field, or kRefusalIsFault; the failures without words of their
// own with the error body of failCode, or kKeepBody, or kNoBody.
struct VerdictRule {
    int32_t okStatus;
    int refusedCode;
    int failCode = kKeepBody;
};
// The one place a change's verdict becomes its answer: okStatus for a change taken or one that
// changes nothing; a refusal as the rule says; 503 not sent; 504 sent and not confirmed in time
// (in the words every route gives it where the route writes failure bodies); 507 not kept, in the
// storage's words; kept and not applied also in its own words (507 when the storage is full, else
// 500); 404 when the keeper holds nothing of that name; 500 when its section never came.
HttpResponse& VerdictReply(HttpResponse& response, const SettingsVerdict& verdict,
                           const VerdictRule& rule);
HttpResponse& VerdictReply(HttpResponse& response, const SettingsVerdict& verdict, int32_t okStatus,
                           int refusedCode, int failCode = kKeepBody);
// A directory change's outcome by the same mapping: kDone is taken, kUnconfirmed 504, kNotStored
// 507 in the storage's words, kFull 507 in the directory's; kFailed, and kNotFound where a route
// asks here (it answers a record not held before), are failures without words of their own, 500.
HttpResponse& VerdictReply(HttpResponse& response, DirectoryOutcome outcome,
                           const VerdictRule& rule);
// VerdictReply on a copy of the response, for a verdict that comes later.
LaterVerdict::Make VerdictAnswer(const HttpResponse& response, int32_t okStatus, int refusedCode,
                                 int failCode = kKeepBody);
// VerdictReply of a change that went out and got no verdict in time: 504, in the words every
// route gives it.
HttpResponse& UnconfirmedReply(HttpResponse& response);
// VerdictReply's status, with the refused field's key: what a block or a step that answers with a
// status makes of its section's verdict.
BlockOutcome VerdictOutcome(const SettingsVerdict& verdict, int32_t okStatus = block_status::kOk);
// 400, naming the REST key the client sent.
BlockOutcome RefuseKey(const char* restKey);
// As above for the key a reader refused (none named when it named none).
BlockOutcome RefuseKey(const RefusedKey& refused);
// 400 with the error body of code naming the refused key.
HttpResponse& RefusalReply(HttpResponse& response, int code, const RefusedKey& refused);
HttpResponse& RefusalReply(HttpResponse& response, int code, const std::string& key);
// As RefusalReply where a route answers a body it cannot read with a bare 400: without a key
// named, no body.
HttpResponse& RefusalOrEmptyReply(HttpResponse& response, int code, const RefusedKey& refused);
// The refused field of a verdict as the REST key in single quotes ("" when none was named).
std::string VerdictKey(const SettingsVerdict& verdict);

// 200 with the writer's text when the cached `record` has arrived, else 500.
template <typename Record, typename Writer>
HttpResponse CachedReply(const HttpRequest& request, const Record& record, Writer write) {
    AuditRequest(request);
    HttpResponse response = StartReply(500);
    if (record.IsValid()) {
        response.status = 200;
        response.SetBody(write(record));
    }
    return response;
}

// A change made on a copy of a cached section: 400 naming the key when `apply` refuses the
// request, else the reply of the verdict `store` got for the copy (204 when taken), given when it
// comes to `later` (when `store` made its change by it).
template <typename Record, typename Apply, typename Store>
HttpResponse PatchCopy(LaterVerdict& later, HttpResponse response, Record copy, Apply apply,
                       Store store, int refusedCode) {
    RefusedKey refused;
    if (!apply(copy, refused)) {
        return RefusalOrEmptyReply(response, refusedCode, refused);
    }
    const SettingsVerdict verdict = store(copy);
    return later.Answer(verdict, VerdictAnswer(response, 204, refusedCode));
}
