// The listener's dispatcher and upload tables: what requests reach, apart from the library.
#include "api/server/HttpListener.h"
#include "api/server/PathHelpers.h"

bool HttpListener::AddHandler(const std::string& method, const std::string& prefix,
                              HttpDispatcher dispatcher) {
    return handlers_.emplace(std::make_pair(method, prefix), std::move(dispatcher)).second;
}

void HttpListener::RemoveHandler(const std::string& method, const std::string& prefix) {
    handlers_.erase(std::make_pair(method, prefix));
}

bool HttpListener::AddUploadHandler(const std::string& pattern, HttpDispatcher startCheck,
                                    UploadChunkCallback chunk) {
    return uploads_.emplace(pattern, std::make_pair(std::move(startCheck), std::move(chunk)))
        .second;
}

void HttpListener::RemoveUploadHandler(const std::string& pattern) {
    uploads_.erase(pattern);
}

HttpResponse HttpListener::HandleRequest(HttpRequest& request) const {
    auto it = handlers_.find(std::make_pair(request.method, request.path));
    if (it == handlers_.end()) {
        // A plain text prefix: "/v1x" reaches the dispatcher of "/v1" as well.
        for (it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first.first == request.method &&
                request.path.compare(0, it->first.second.size(), it->first.second) == 0) {
                break;
            }
        }
    }
    if (it == handlers_.end()) {
        return HttpResponse{};
    }
    return it->second(request);
}

const std::pair<HttpDispatcher, UploadChunkCallback>* HttpListener::FindUpload(
    const std::string& path) const {
    for (const auto& entry : uploads_) {
        if (MatchPathPattern(entry.first, path)) {
            return &entry.second;
        }
    }
    return nullptr;
}
