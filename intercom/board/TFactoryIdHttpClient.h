// The plain HTTP client of the factory identity server: one POST of a JSON body per call.
#pragma once

#include "intercom/registration/JsonPostClient.h"

class TFactoryIdHttpClient : public JsonPostClient {
public:
    static constexpr int kTimeLimitSeconds = 30;

    // caFile: none here (plain HTTP).
    TFactoryIdHttpClient(const char* host, int port, const char* caFile);
};
