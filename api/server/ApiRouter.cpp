/*
 * Routes the API's requests and admits them by their Basic credentials. The listener gets one
 * handler per method for the whole prefix; HandleRequest then checks the credentials, reports the
 * outcome to the throttle, finds the route and runs its handler. Before that, CheckHead can refuse
 * a request from its head, and RunsOnLoop can find the route early and leave it in the request for
 * HandleRequest. Uploads pass through CheckAuthorization instead. The two token lists are shared
 * between threads: they are replaced whole under tokensMutex_ and never edited in place.
 */
#include "api/server/ApiRouter.h"

#include <openssl/crypto.h>

#include "api/server/ApiErrors.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/PathHelpers.h"
#include "common/text/Base64.h"
#include "log/Log.h"

namespace {

// The constructor registers these methods and the destructor removes them, so a route of another
// method would also need its name here.
const char* const kMethods[] = {"POST", "GET", "PATCH", "DELETE"};

// Equal length and bytes, in time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b) {
    // An account without a user or password becomes an empty token in BuildTokens; the empty check
    // keeps such a token from ever matching. CRYPTO_memcmp needs equal lengths, so the sizes are
    // compared first.
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Holds(const std::vector<std::string>& tokens, const std::string& value) {
    bool found = false;
    for (const std::string& token : tokens) {
        // Uses |= and no early return, so each token is compared and the time taken does not show
        // which one matched.
        found |= SameToken(token, value);
    }
    return found;
}

}  // namespace

// Gives the header value a client would send, so a request can be checked by comparing strings:
// user "a" with password "b" gives "Basic YTpi". An empty user or password gives an empty token,
// which SameToken refuses.
std::string MakeBasicAuthToken(const std::string& user, const std::string& password) {
    if (user.empty() || password.empty()) {
        return "";
    }
    std::string pair = user + ":" + password;
    return "Basic " + b64encode(pair.data(), pair.size());
}

// The given account is only put on the authorization list. The authentication list starts empty
// but not null, so every request gets 401 until SetAuthenticationTokens supplies accounts.
ApiRouter::ApiRouter(std::shared_ptr<HttpListener> server, const std::string& user,
                     const std::string& password, TimerClock& clock)
    : server_(std::move(server)),
      authorization_(BuildTokens({{user, password}})),
      authentication_(std::make_shared<const std::vector<std::string>>()),
      throttle_(clock) {
    for (const char* method : kMethods) {
        server_->AddHandler(method, kPrefix,
                            [this](HttpRequest& request) { return HandleRequest(request); });
    }
    server_->SetHeadCheck([this](HttpRequest& request) { return CheckHead(request); });
    server_->SetLoopCheck([this](const HttpRequest& request) { return RunsOnLoop(request); });
}

// The callbacks given to the listener hold this, so each one, the upload handlers included, is
// taken back before the router's members go.
ApiRouter::~ApiRouter() {
    server_->SetHeadCheck(nullptr);
    server_->SetLoopCheck(nullptr);
    for (const char* method : kMethods) {
        server_->RemoveHandler(method, kPrefix);
    }
    for (const std::string& path : uploadPaths_) {
        server_->RemoveUploadHandler(path);
    }
}

void ApiRouter::Post(const std::string& path, HttpDispatcher handler) {
    AddRoute("POST", kPrefix + path, std::move(handler));
}
void ApiRouter::Get(const std::string& path, HttpDispatcher handler) {
    AddRoute("GET", kPrefix + path, std::move(handler));
}
void ApiRouter::Patch(const std::string& path, HttpDispatcher handler) {
    AddRoute("PATCH", kPrefix + path, std::move(handler));
}
void ApiRouter::Delete(const std::string& path, HttpDispatcher handler) {
    AddRoute("DELETE", kPrefix + path, std::move(handler));
}

// Splits the path into literals, compared in order, and parameter names, keyed by the literal
// before them. "/relay/:id/settings" adds the literals "relay" and "settings" after the prefix and
// maps "relay" to "id". A parameter therefore needs a literal of its own directly before it.
void ApiRouter::AddRoute(const std::string& method, const std::string& fullPath,
                         HttpDispatcher handler, ApiRoute::Runs runs) {
    ApiRoute route{method, fullPath, {}, {}, std::move(handler), runs};
    if (runs == ApiRoute::Runs::kOnLoop) {
        // Lets RunsOnLoop dismiss a method that has no loop route without searching the routes.
        loopMethods_.insert(method);
    }
    std::vector<std::string> segments = SplitStringOnChar(fullPath, '/');
    bool withParameters = fullPath.find(':') != std::string::npos;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& segment = segments[i];
        if (segment.empty()) {
            continue;
        }
        // The name must have at least one character after the colon; a lone ":" stays a literal.
        if (withParameters && i + 1 < segments.size() && segments[i + 1].size() > 1 &&
            segments[i + 1][0] == ':') {
            route.parameterNames[segment] = segments[i + 1].substr(1);
            route.literals.push_back(segment);
            // Steps over the parameter, which must not be stored as a literal as well.
            ++i;
        } else {
            route.literals.push_back(segment);
        }
    }
    routes_.push_back(std::move(route));
}

// Only the upload's chunks are registered here. The POST that acts on them is a route of its own,
// and the path is remembered for the destructor.
void ApiRouter::AddUploadRoute(const std::string& path, UploadChunkCallback chunk) {
    std::string fullPath = kPrefix + path;
    uploadPaths_.push_back(fullPath);
    server_->AddUploadHandler(
        fullPath, [this](HttpRequest& request) { return CheckAuthorization(request); },
        std::move(chunk));
}

ApiRouter::TokenList ApiRouter::BuildTokens(const Accounts& accounts) {
    auto tokens = std::make_shared<std::vector<std::string>>();
    for (const auto& account : accounts) {
        tokens->push_back(MakeBasicAuthToken(account.first, account.second));
    }
    return tokens;
}

// The tokens are encoded before the lock is taken, which then covers only the pointer's
// replacement. A request already holding the old list finishes with it.
void ApiRouter::SetAuthenticationTokens(const Accounts& accounts) {
    TokenList tokens = BuildTokens(accounts);
    std::lock_guard<std::mutex> guard(tokensMutex_);
    authentication_ = std::move(tokens);
}

void ApiRouter::SetAuthorizationTokens(const Accounts& accounts) {
    TokenList tokens = BuildTokens(accounts);
    std::lock_guard<std::mutex> guard(tokensMutex_);
    authorization_ = std::move(tokens);
}

// Hands out a shared pointer, so the caller can compare tokens without the lock while a new list
// is being set.
ApiRouter::TokenList ApiRouter::Authentication() const {
    std::lock_guard<std::mutex> guard(tokensMutex_);
    return authentication_;
}

ApiRouter::TokenList ApiRouter::Authorization() const {
    std::lock_guard<std::mutex> guard(tokensMutex_);
    return authorization_;
}

// Credentials must be on both lists: absent from authentication gives 401, known there but absent
// from authorization gives 403. On success the response is left at 200 with no body. Nothing is
// counted here; the callers report the outcome to the throttle.
bool ApiRouter::Admit(const HttpRequest& request, HttpResponse& response) const {
    response.status = 200;
    response.headers["Content-Type"] = "application/json";
    if (request.authorization.empty()) {
        response.status = 401;
        response.SetBody(MakeErrorJson(API_ERROR_AUTHENTICATION_REQUIRED));
        return false;
    }
    TokenList authentication = Authentication();
    if (authentication->empty()) {
        Log("[I] All auth tokens list is empty");
    }
    if (!Holds(*authentication, request.authorization)) {
        response.status = 401;
        response.SetBody(MakeErrorJson(API_ERROR_AUTHENTICATION_REQUIRED));
        return false;
    }
    if (!Holds(*Authorization(), request.authorization)) {
        response.status = 403;
        response.SetBody(MakeErrorJson(API_ERROR_FORBIDDEN));
        return false;
    }
    return true;
}

// A request without credentials has no user name to count under, so it is reported by its peer
// alone.
LoginThrottle::Verdict ApiRouter::Throttle(const HttpRequest& request, bool admitted) {
    if (request.authorization.empty()) {
        return throttle_.Unauthenticated(request.peer);
    }
    return throttle_.Attempt(request.peer, GetBasicAuthUserName(request.authorization), admitted);
}

HttpResponse ApiRouter::HandleRequest(HttpRequest& request) {
    HttpResponse response;
    const bool admitted = Admit(request, response);
    // Counted before the handler runs: a summary the admission owes comes before its lines.
    const LoginThrottle::Verdict verdict = Throttle(request, admitted);
    if (admitted) {
        const ApiRoute* route = request.route;
        if (route != nullptr) {
            // RunsOnLoop already matched this request and stored the parameters, so the search is
            // not repeated.
            request.pathParams = std::move(request.routeParams);
        } else {
            ParamMap parameters;
            route = FindRoute(request.path, request.method, &parameters);
            request.pathParams = std::move(parameters);
        }
        if (route == nullptr) {
            response.status = 404;
        } else {
            // The handler's response replaces the one Admit prepared, headers included. Handlers
            // read their parameters from pathParams by the name given in the route, as
            // CheckSoundName does with "sound_name".
            response = route->handler(request);
        }
    }
    if (response.later) {
        // The hold and the audit line go with the answer when it comes.
        const uint32_t holdMs = verdict.holdMs;
        const bool audit = verdict.audit;
        const std::string user = GetBasicAuthUserName(request.authorization);
        // Captures copies and neither the request nor this, since the finisher may run after this
        // call has returned.
        response.later->AddFinisher([holdMs, audit, user](HttpResponse& answer) {
            answer.holdMs = holdMs;
            if (audit) {
                LogAuthResult(answer.status, user);
            }
        });
        // A caller that cannot take the answer later waits for it here.
        return request.answerLater ? response : response.later->Await();
    }
    response.holdMs = verdict.holdMs;
    if (verdict.audit) {
        LogAuthResult(response.status, GetBasicAuthUserName(request.authorization));
    }
    return response;
}

// The admission check of the upload routes. It counts the attempt whether it succeeded or not, and
// a status of 200 means admitted.
HttpResponse ApiRouter::CheckAuthorization(HttpRequest& request) {
    HttpResponse response;
    const bool admitted = Admit(request, response);
    return Judged(request, admitted, response);
}

HttpResponse ApiRouter::Judged(const HttpRequest& request, bool admitted, HttpResponse& response) {
    const LoginThrottle::Verdict verdict = Throttle(request, admitted);
    response.holdMs = verdict.holdMs;
    if (verdict.audit) {
        LogAuthResult(response.status, GetBasicAuthUserName(request.authorization));
    }
    return response;
}

HttpResponse ApiRouter::CheckHead(HttpRequest& request) {
    HttpResponse response;
    // An admitted head is not counted here, because HandleRequest counts the request when it runs;
    // only the peer's current hold is read. A refused one is counted at once through Judged.
    if (Admit(request, response)) {
        response.holdMs = request.authorization.empty() ? 0 : throttle_.HoldMsFor(request.peer);
        return response;
    }
    return Judged(request, false, response);
}

bool ApiRouter::MatchRoute(const std::string& path, const std::string& method, ParamMap& parameters,
                           HttpDispatcher& handler) const {
    const ApiRoute* route = FindRoute(path, method, &parameters);
    if (route == nullptr) {
        return false;
    }
    handler = route->handler;
    return true;
}

bool ApiRouter::RunsOnLoop(const HttpRequest& request) const {
    // Asked from the head once its credentials were admitted.
    if (loopMethods_.count(request.method) == 0) {
        return false;
    }
    // The result is kept even when the route does not run on the loop, so HandleRequest can use
    // it. With no match it stays null and HandleRequest searches again.
    const ApiRoute* route = FindRoute(request.path, request.method, &request.routeParams);
    request.route = route;
    return route != nullptr && route->runs == ApiRoute::Runs::kOnLoop;
}

// Returns the first match in the order the routes were added, so of two routes that fit, the
// earlier one wins. The pointer leads into routes_, which is read without a lock: routes have to
// be in place before requests arrive. For "/relay/:id/settings", the path "/relay/2/settings"
// matches with id "2".
const ApiRoute* ApiRouter::FindRoute(const std::string& path, const std::string& method,
                                     ParamMap* parameters) const {
    // Compared in place, segment by segment: a request walks every route before its own, so
    // nothing is copied until one matches.
    const std::vector<std::string> segments = SplitStringOnChar(path, '/');
    // Each entry is a parameter's name, still owned by its route, and the index of its value in
    // segments.
    std::vector<std::pair<const std::string*, size_t>> captured;
    for (const ApiRoute& route : routes_) {
        if (route.method != method) {
            continue;
        }
        captured.clear();
        size_t walked = 0;
        bool same = true;
        for (size_t i = 0; i < segments.size() && same; ++i) {
            const std::string& segment = segments[i];
            if (segment.empty()) {
                continue;
            }
            auto name = route.parameterNames.find(segment);
            if (name != route.parameterNames.end()) {
                // The path ends where a value should follow, so "/relay" does not match
                // "/relay/:id": its last literal stays uncounted.
                if (i + 1 == segments.size()) {
                    break;
                }
                captured.emplace_back(&name->second, i + 1);
                // Skips the value, so it is never compared with a literal; the literal before it
                // still is, just below.
                ++i;
            }
            same = walked < route.literals.size() && route.literals[walked] == segment;
            ++walked;
        }
        // A path with too many segments already failed in the loop; this count refuses one with
        // too few. A route with parameters must also have captured a value.
        if (same && walked == route.literals.size() &&
            (route.parameterNames.empty() || !captured.empty())) {
            if (parameters != nullptr) {
                ParamMap found;
                for (const auto& [name, at] : captured) {
                    found[*name] = segments[at];
                }
                *parameters = std::move(found);
            }
            return &route;
        }
    }
    return nullptr;
}

// Turns the reply's final status into the two audit results: 401 logs 401 and 403, 403 logs 200
// and 403, 200 logs 200 twice. Other statuses, such as a handler's 204, write nothing.
void ApiRouter::LogAuthResult(int status, const std::string& user) {
    int authentication = 0;
    int authorization = 0;
    switch (status) {
        case 200:
            authentication = 200;
            authorization = 200;
            break;
        case 401:
            authentication = 401;
            authorization = 403;
            break;
        case 403:
            authentication = 200;
            authorization = 403;
            break;
        default:
            return;
    }
    // Every request writes both: together they cost one write and one send.
    const std::string lines[2] = {
        FormatLogLine("[N] Authentication, interface: %s, username: %s, status: %d", "Api",
                      user.c_str(), authentication),
        FormatLogLine("[N] Authorization, interface: %s, username: %s, status: %d", "Api",
                      user.c_str(), authorization),
    };
    LogLines(lines, 2);
}
