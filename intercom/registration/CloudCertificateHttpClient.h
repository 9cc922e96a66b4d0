// The HTTPS client of the cloud registration server: one POST of a JSON body per call, the
// server's chain and name checked against the device's CA file (the registration hands out the
// device's private key).
#pragma once

#include "intercom/registration/JsonPostClient.h"

class HttpClient : public JsonPostClient {
public:
    static constexpr int kTimeLimitMs = 30000;
    static constexpr char kCaFile[] = "/etc/ssl/certs/ca-certificates.crt";

    HttpClient(const char* host, int port, int timeLimitMs = kTimeLimitMs);
};
