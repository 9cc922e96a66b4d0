// Reply helpers every route handler shares: the default headers, error bodies, the audit line.
#pragma once

#include <cstdint>

#include "api/server/HttpTypes.h"

// A reply with the default headers and `status`, no body.
HttpResponse StartReply(int32_t status);
// `status` with the error body of `code`.
HttpResponse& FailReply(HttpResponse& response, int32_t status, int code);
// `status` without a body.
HttpResponse& EmptyReply(HttpResponse& response, int32_t status);
// The request's audit line on the remote log: method, path and user.
void AuditRequest(const HttpRequest& request);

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

// A change made on a copy of a cached section: 400 when `apply` refuses the request, 204 once
// `store` took the copy, else `response` as it started.
template <typename Record, typename Apply, typename Store>
HttpResponse PatchCopy(HttpResponse response, Record copy, Apply apply, Store store) {
    if (!apply(copy)) {
        response.status = 400;
        return response;
    }
    if (store(copy)) {
        response.status = 204;
    }
    return response;
}
