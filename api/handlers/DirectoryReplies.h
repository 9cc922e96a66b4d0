// How a route answers a directory change that was not done, from the outcome the client returned.
#pragma once

#include <cstdint>

#include "api/clients/DirectoryOutcome.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"

// 504 when the change went out and no verdict came in time, 507 when the directory could not
// store it (the storage body) or had no room for it (the directory-full body); otherwise the
// route's own failure: `status` with the error body of `code`, or no body when code is kNoBody.
constexpr int kNoBody = -1;
HttpResponse& DirectoryFailReply(HttpResponse& response, DirectoryOutcome outcome,
                                 int32_t status = 500, int code = API_ERROR_INTERNAL);
// The same for an add's result (an API code or one of AliasesClient's outcome codes): false when
// it is none of the three outcomes, the reply then left to the route.
bool DirectoryOutcomeReply(HttpResponse& response, int32_t addResult);
