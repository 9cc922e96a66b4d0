// The listener's dispatcher and upload tables: what requests reach. They may change while the
// server runs, so every reader takes a copy under the lock.
#include "api/server/HttpListener.h"
#include "api/server/PathHelpers.h"

// The method and prefix together form the key, so one prefix can have a dispatcher for each
// method. A key already taken keeps its first dispatcher and the call returns false; replacing one
// needs RemoveHandler first.
bool HttpListener::AddHandler(const std::string& method, const std::string& prefix,
                              HttpDispatcher dispatcher) {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    return handlers_.emplace(std::make_pair(method, prefix), std::move(dispatcher)).second;
}

// A copy that FindHandler gave out earlier may still run after this returns, so what the
// dispatcher refers to must outlive such calls.
void HttpListener::RemoveHandler(const std::string& method, const std::string& prefix) {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    handlers_.erase(std::make_pair(method, prefix));
}

bool HttpListener::AddUploadHandler(const std::string& pattern, HttpDispatcher startCheck,
                                    UploadChunkCallback chunk) {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    return uploads_.emplace(pattern, std::make_pair(std::move(startCheck), std::move(chunk)))
        .second;
}

void HttpListener::RemoveUploadHandler(const std::string& pattern) {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    uploads_.erase(pattern);
}

void HttpListener::SetHeadCheck(HttpDispatcher check) {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    headCheck_ = std::move(check);
}

void HttpListener::SetLoopCheck(LoopCheck check) {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    loopCheck_ = std::move(check);
}

// The check runs with tablesMutex_ held, unlike a dispatcher, so it must not call back into a
// method here that takes the same lock. With no check set the answer is false.
bool HttpListener::RunsOnLoop(const HttpRequest& request) const {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    return loopCheck_ && loopCheck_(request);
}

HttpDispatcher HttpListener::headCheck() const {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    return headCheck_;
}

// An exact key wins; otherwise the first entry in table order whose prefix starts the path is
// taken, not the longest. An empty dispatcher means no match.
HttpDispatcher HttpListener::FindHandler(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    auto it = handlers_.find(std::make_pair(method, path));
    if (it == handlers_.end()) {
        // A plain text prefix: "/v1x" reaches the dispatcher of "/v1" as well.
        for (it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first.first == method &&
                path.compare(0, it->first.second.size(), it->first.second) == 0) {
                break;
            }
        }
    }
    return it == handlers_.end() ? HttpDispatcher() : it->second;
}

HttpResponse HttpListener::HandleRequest(HttpRequest& request) const {
    HttpDispatcher dispatcher = FindHandler(request.method, request.path);
    if (!dispatcher) {
        return HttpResponse{};
    }
    // The lock is free again here, so a slow dispatcher holds up nobody and may itself change the
    // tables.
    return dispatcher(request);
}

const std::pair<HttpDispatcher, UploadChunkCallback>* HttpListener::FindUpload(
    const std::string& path) const {
    std::lock_guard<std::mutex> guard(tablesMutex_);
    // Patterns are tried in table order and the first match ends the search.
    for (const auto& entry : uploads_) {
        if (MatchPathPattern(entry.first, path)) {
            return &entry.second;
        }
    }
    return nullptr;
}
