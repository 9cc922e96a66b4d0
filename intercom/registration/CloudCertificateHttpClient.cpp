#include "intercom/registration/CloudCertificateHttpClient.h"

#include "platform/os/DevicePath.h"

constexpr char HttpClient::kCaFile[];

HttpClient::HttpClient(const char* host, int port, int timeLimitMs)
    : JsonPostClient("HttpClient", host, port, DevicePath(kCaFile), true, timeLimitMs) {}
