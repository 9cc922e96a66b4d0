// How a route answers a directory change that was not done, from the outcome the client returned.
#pragma once

#include <cstdint>

#include "api/clients/DirectoryOutcome.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"

// VerdictReply of the outcome: 504 when the change went out and no verdict came in time, 507 when
// the directory could not store it (the storage body) or had no room for it (the directory-full
// body); otherwise the route's own failure, 500 with the error body of `code`, or no body when
// code is kNoBody.
HttpResponse& DirectoryFailReply(HttpResponse& response, DirectoryOutcome outcome,
                                 int code = API_ERROR_INTERNAL);
// The same for an add's result (an API code or one of AliasesClient's outcome codes): false when
// it is none of the three outcomes, the reply then left to the route.
bool DirectoryOutcomeReply(HttpResponse& response, int32_t addResult);
