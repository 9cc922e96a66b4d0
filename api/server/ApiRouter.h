// The REST routes under "/v1": Basic credentials checked against the authentication and
// authorization token lists, path parameters after their literal segment (":doorId"), the first
// registered matching route wins, and the audit lines of every 200, 401 and 403. Refused
// credentials slow their own address down, and a flood of refusals or of requests without
// credentials is summed up per address (LoginThrottle).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/server/HttpListener.h"
#include "api/server/HttpTypes.h"
#include "api/server/LoginThrottle.h"

struct ApiRoute {
    std::string method;
    std::string path;
    std::vector<std::string> literals;
    // Literal segment -> name of the parameter that follows it.
    std::map<std::string, std::string> parameterNames;
    HttpDispatcher handler;
    // Where the server runs it: on the loop only a handler that never waits (see
    // HttpListener::SetLoopCheck), as how it was made says.
    enum class Runs { kOnWorker, kOnLoop };
    Runs runs = Runs::kOnWorker;
};

// "Basic " and the Base64 of "name:password"; "" when either is empty.
std::string MakeBasicAuthToken(const std::string& user, const std::string& password);

class ApiRouter {
public:
    using Accounts = std::vector<std::pair<std::string, std::string>>;

    ApiRouter(std::shared_ptr<HttpListener> server, const std::string& user,
              const std::string& password, TimerClock& clock = TimerClock::Steady());
    ~ApiRouter();
    ApiRouter(const ApiRouter&) = delete;
    ApiRouter& operator=(const ApiRouter&) = delete;

    // Every route's path starts with it.
    static constexpr const char* kPrefix = "/v1";

    void Post(const std::string& path, HttpDispatcher handler);
    void Get(const std::string& path, HttpDispatcher handler);
    void Patch(const std::string& path, HttpDispatcher handler);
    void Delete(const std::string& path, HttpDispatcher handler);
    // kOnLoop only for a handler whose making shows it waits neither for a peer nor for a lock
    // held across such a wait.
    void AddRoute(const std::string& method, const std::string& fullPath, HttpDispatcher handler,
                  ApiRoute::Runs runs = ApiRoute::Runs::kOnWorker);
    void AddUploadRoute(const std::string& path, UploadChunkCallback chunk);

    // Refused logins an address makes before its answers are held (tests that walk every route
    // with wrong credentials raise it).
    void SetFreeRefusals(uint32_t refusals) { throttle_.SetFreeRefusals(refusals); }

    // Each replaces its list whole (from the broker's callback thread).
    void SetAuthenticationTokens(const Accounts& accounts);
    void SetAuthorizationTokens(const Accounts& accounts);

    HttpResponse HandleRequest(HttpRequest& request);
    // The credentials alone, as every route checks them: 200, or the 401 or 403 answer. An upload
    // is checked by it from its head, before its body is read.
    HttpResponse CheckAuthorization(HttpRequest& request);
    // Every other request's credentials from its head, before its body is read: a refusal is
    // counted, audited and answered at once (held as its address has earned); an admission is
    // neither, since the request's own answer does both, but carries the address's hold.
    HttpResponse CheckHead(HttpRequest& request);
    // The captured parameters and the handler of the first matching route, if any.
    bool MatchRoute(const std::string& path, const std::string& method, ParamMap& parameters,
                    HttpDispatcher& handler) const;
    // True when the request's route never waits.
    bool RunsOnLoop(const HttpRequest& request) const;

    static void LogAuthResult(int status, const std::string& user);

private:
    // The first route that matches, with its captured parameters when asked for; null if none.
    const ApiRoute* FindRoute(const std::string& path, const std::string& method,
                              ParamMap* parameters) const;
    using TokenList = std::shared_ptr<const std::vector<std::string>>;
    static TokenList BuildTokens(const Accounts& accounts);
    // True when the credentials may use the API; otherwise response holds the refusal.
    bool Admit(const HttpRequest& request, HttpResponse& response) const;
    // The verdict counted against the request's address; a request without credentials is no
    // login attempt (a browser asks without them first) and is never held, but a flood of them
    // is summed up per address.
    LoginThrottle::Verdict Throttle(const HttpRequest& request, bool admitted);
    // The credentials' verdict counted, held and audited.
    HttpResponse Judged(const HttpRequest& request, bool admitted, HttpResponse& response);
    TokenList Authentication() const;
    TokenList Authorization() const;

    std::shared_ptr<HttpListener> server_;
    mutable std::mutex tokensMutex_;
    TokenList authorization_;
    TokenList authentication_;
    std::vector<ApiRoute> routes_;
    // The methods that have a route that never waits: a request of another is not looked up twice.
    std::set<std::string> loopMethods_;
    std::vector<std::string> uploadPaths_;
    LoginThrottle throttle_;
};
