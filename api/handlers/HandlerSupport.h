// What the settings routes read the same way: the user name of the Basic credentials, the body
// as a JSON object, texts that go on to a command line or protocol.
#pragma once

#include <string>

#include "api/server/HttpTypes.h"
#include "api/server/RequestParams.h"

std::string UserOf(const HttpRequest& request);
// True when the body is a JSON object (an array is not).
bool ParseBody(const std::string& body, RequestParams& params);
// No control character (CR and LF among them).
bool HasNoControlCharacters(const std::string& text);
