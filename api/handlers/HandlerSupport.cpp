/*
 * Small readers and checks that handlers apply to a request before acting on it.
 */
#include "api/handlers/HandlerSupport.h"

#include "api/server/PathHelpers.h"

std::string UserOf(const HttpRequest& request) {
    return GetBasicAuthUserName(request.authorization);
}

bool ParseBody(const std::string& body, RequestParams& params) {
    return params.Parse(body) && !params.Has("");
}

bool HasNoControlCharacters(const std::string& text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}
