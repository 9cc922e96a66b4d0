/*
 * Passes the server address and a 30-second limit, as 30000 ms, to JsonPostClient.
 */
#include "intercom/board/TFactoryIdHttpClient.h"

TFactoryIdHttpClient::TFactoryIdHttpClient(const char* host, int port, const char* caFile)
    : JsonPostClient("TFactoryIdHttpClient", host, port, caFile != nullptr ? caFile : "", false,
                     kTimeLimitSeconds * 1000) {}
