// The request every REST dispatcher and route handler receives and the response it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/server/RequestParams.h"

class DeferredAnswer;

struct ApiRoute;

struct HttpRequest {
    std::string method;
    std::string path;
    std::string authorization;
    ParamMap pathParams;
    ParamMap query;
    std::string body;
    std::string uploadFilePath;
    // The client's address ("" when unknown): failed logins are counted per address.
    std::string peer;
    // The server takes an answer that comes after the route returned (HttpResponse::later);
    // without it the router waits for such an answer itself.
    bool answerLater = false;
    // The router's route for method and path and its parameters, kept from its first look at the
    // head so that the table is walked once per request (null: not looked up yet).
    mutable const ApiRoute* route = nullptr;
    mutable ParamMap routeParams;
};

struct HttpResponse {
    int32_t status = 404;
    std::unordered_map<std::string, std::string> headers;
    std::vector<uint8_t> body;
    // The answer leaves only after this many milliseconds (the server goes on with other clients
    // meanwhile): how a refused login from a guessing address is slowed down.
    uint32_t holdMs = 0;
    // Set by a route that answers later: the rest of this response stands for nothing then.
    std::shared_ptr<DeferredAnswer> later;

    void SetBody(const std::string& text) { body.assign(text.begin(), text.end()); }
    std::string BodyText() const { return std::string(body.begin(), body.end()); }
};

using HttpDispatcher = std::function<HttpResponse(HttpRequest&)>;
// Events of an upload's chunk callback. The end comes only for a whole file (its part and the body
// closed by their delimiters); an upload that began and will not be dispatched gets the abort, so
// that nothing of it stays to be acted on.
enum UploadEvent : int {
    kUploadFileStart = 1,
    kUploadFileData = 2,
    kUploadFileEnd = 3,
    kUploadFileAbort = 4
};
using UploadChunkCallback = std::function<bool(int event, const std::vector<uint8_t>& bytes)>;
