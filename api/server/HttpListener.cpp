#include "api/server/HttpListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include "api/server/ApiErrors.h"
#include "api/server/ConnectionLimits.h"
#include "api/server/ConnectionRoom.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/HttpReasons.h"
#include "api/server/HttpRequestParser.h"
#include "api/server/LoopThread.h"
#include "api/server/MultipartReader.h"
#include "api/server/PathHelpers.h"
#include "api/server/WorkerPool.h"
#include "common/runtime/StopSignal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes taken from a socket per read.
constexpr size_t kReadSize = 16384;
// An answer from this size on gives the heap's free pages back once sent.
constexpr size_t kTrimAfterBytes = 256 * 1024;
// After a last answer the connection is half closed and what the client still sends is read and
// dropped for this long, so that the answer is not lost to a reset.
constexpr uint32_t kLingerMs = 2000;
// The longest a service step waits, so that its caller sees its stop flag.
constexpr int kLongestWaitMs = 1000;
constexpr int kEvents = 64;
// A response header that does not fit is cut; no route sends one near it.
constexpr size_t kMaxHeaderValue = 4096;

constexpr int kStatusBadRequest = 400;
constexpr int kStatusNotFound = 404;
constexpr int kStatusTimeout = 408;
constexpr int kStatusTooLarge = 413;
constexpr int kStatusServerError = 500;
constexpr int kStatusBusy = 503;

// Set by a request that went through much memory; taken by the next answer sent.
std::atomic<bool> g_trimAfterAnswer{false};

bool IsDispatchedMethod(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

// Whether the answer says the connection ends with it.
bool ClosesConnection(const HttpResponse& response) {
    for (const auto& header : response.headers) {
        if (strcasecmp(header.first.c_str(), "Connection") == 0 &&
            strcasecmp(header.second.c_str(), "close") == 0) {
            return true;
        }
    }
    return false;
}

// A header text as it may go on the wire: no line breaks a route could smuggle in.
std::string HeaderText(const std::string& text) {
    std::string clean = text.substr(0, kMaxHeaderValue);
    for (char& c : clean) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
        }
    }
    return clean;
}

HttpResponse StatusOnly(int status);

// A route's answer; a request whose wait for a peer the program's stop ended is answered busy,
// whatever its route made of the missing answer.
HttpResponse RunRoute(const HttpDispatcher& dispatcher, HttpRequest& request) {
    StopSignal::TakeBrokenWait();
    HttpResponse response = dispatcher ? dispatcher(request) : StatusOnly(kStatusNotFound);
    if (!StopSignal::TakeBrokenWait()) {
        return response;
    }
    if (response.later) {
        // Answered here: what the route left waiting is let go.
        response.later->Complete(StatusOnly(kStatusBusy));
        response.later->Expire();
    }
    return StatusOnly(kStatusBusy);
}

HttpResponse StatusOnly(int status) {
    HttpResponse response;
    response.status = status;
    return response;
}

}  // namespace

struct HttpListener::Loop {
    // One accepted connection and the request it has in hand.
    struct Connection {
        enum class State {
            // Reading a request (or waiting for one).
            kReading,
            // A request (or an upload's body piece) is with a worker.
            kBusy,
            // The answer waits out its hold.
            kHolding,
            // The last answer is out; reading and dropping until the client leaves.
            kLingering,
        };
        uint64_t id = 0;
        int fd = -1;
        std::string peer;
        State state = State::kReading;
        uint32_t events = 0;
        // Unread input from inAt; answers waiting to leave from outAt.
        std::string in;
        size_t inAt = 0;
        std::string out;
        size_t outAt = 0;
        bool closeAfterOut = false;
        bool peerClosed = false;
        // Something was read from it since it was accepted.
        bool heard = false;
        // The client is gone while a worker had its request: its socket and slot went at once, the
        // rest goes once the worker is done. The leave ends the waits its route lets end with it.
        bool gone = false;
        std::shared_ptr<StopSignal::Leave> leave;
        HttpRequestParser parser;
        HttpRequest request;
        HttpDispatcher dispatcher;
        // The route never waits: run on the loop.
        bool onLoop = false;
        bool isUpload = false;
        UploadChunkCallback uploadChunk;
        std::unique_ptr<MultipartReader> multipart;
        // The chunk callback had the start and the request was not dispatched yet.
        bool uploadStarted = false;
        std::string uploadFileName;
        std::string uploadPending;
        // Stamps for the deadlines.
        Clock::time_point since;
        Clock::time_point lastProgress;
        Clock::time_point bodyDeadline;
        Clock::time_point holdUntil;
        Clock::time_point busySince;
        HttpResponse held;
        bool heldClose = false;
        // The head was admitted but held back (its address guessed passwords): the request goes
        // on once the hold is over, and its answer is not held again.
        bool resumeAfterHold = false;
        bool headHeld = false;
    };

    // A worker's answer for a connection.
    struct Finished {
        uint64_t id;
        HttpResponse response;
        // An upload piece was taken (no answer yet) or refused.
        bool pieceOnly = false;
        MultipartReader::Result pieceResult = MultipartReader::Result::kMore;
    };

    explicit Loop(HttpListener& owner)
        : owner(owner),
          limits(HttpListener::kMaxConnections, HttpListener::kMaxConnectionsPerAddress),
          workers(HttpListener::kWorkers),
          uploadLane(1) {}
    ~Loop() { Close(); }

    bool Open(uint16_t port, const std::string& interfaceName);
    void Close();
    int Step();
    void Wake();

    void Accept();
    bool MakeRoom(const std::string& address);
    void OnEvent(Connection& c, uint32_t events);
    void ReadFrom(Connection& c);
    void Process(Connection& c);
    bool OnHead(Connection& c);
    bool OnBodyPiece(Connection& c, const char* piece, size_t size);
    bool GoOnWithBody(Connection& c);
    void Resume(Connection& c);
    void Dispatch(Connection& c);
    // A request's route, on a worker or on the loop (which need not wake itself); its answer goes
    // where a worker's goes.
    void Run(uint64_t id, const HttpDispatcher& dispatcher, HttpRequest& request, bool wake);
    void Defer(uint64_t id, std::shared_ptr<DeferredAnswer> answer);
    void TakeFinished(std::vector<Finished>& done);
    void SubmitUploadPiece(Connection& c, bool last);
    void OnFinished(Finished& finished);
    void Answer(Connection& c, HttpResponse response, bool close);
    void QueueAnswer(Connection& c, const HttpResponse& response, bool close);
    void Flush(Connection& c);
    void AfterAnswer(Connection& c);
    void StartNextRequest(Connection& c);
    void AbandonUpload(Connection& c);
    void ReleaseUploadSlot(Connection& c);
    void Linger(Connection& c);
    void Destroy(Connection& c);
    void UpdateEvents(Connection& c);
    void CheckTimers();
    int NextWaitMs();
    Clock::time_point DeadlineOf(const Connection& c) const;
    bool Exists(uint64_t id) const { return connections.count(id) != 0; }
    ConnectionRoom::Candidate Describe(const Connection& c, const std::string& address,
                                       Clock::time_point now) const;

    HttpListener& owner;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    ConnectionLimits limits;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
    uint64_t nextId = 1;
    uint64_t uploadSlot = 0;
    WorkerPool workers;
    // Uploads' pieces, ends and aborts run in turn on their own thread: an abandoned upload's
    // route forgets it before the next upload begins.
    WorkerPool uploadLane;
    std::mutex finishedMutex;
    std::vector<Finished> finished;
    // Answers routes give later, as the workers left them (under finishedMutex), and as the loop
    // keeps them until they come or their deadline passes.
    std::vector<std::pair<uint64_t, std::shared_ptr<DeferredAnswer>>> deferred;
    std::unordered_map<uint64_t, std::shared_ptr<DeferredAnswer>> waiting;
    // When the loop's step wakes at the latest (under finishedMutex).
    Clock::time_point wakeAt = Clock::time_point::max();
    std::atomic<bool> stopping{false};
};

using Connection = HttpListener::Loop::Connection;

bool HttpListener::Loop::Open(uint16_t port, const std::string& interfaceName) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        return false;
    }
    int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An address listens on that address alone; a name binds to that interface.
    in_addr address{};
    const bool isAddress = inet_pton(AF_INET, interfaceName.c_str(), &address) == 1;
    if (!interfaceName.empty() && !isAddress) {
        setsockopt(listenFd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size()));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = isAddress ? address.s_addr : htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, SOMAXCONN) != 0) {
        return false;
    }
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epollFd < 0 || wakeFd < 0) {
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &event) != 0) {
        return false;
    }
    event.data.u64 = UINT64_MAX;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) == 0;
}

void HttpListener::Loop::Close() {
    stopping = true;
    // The program's stop has ended their waits: the requests in hand come back at once.
    workers.Stop();
    uploadLane.Stop();
    std::vector<Finished> done;
    TakeFinished(done);
    // An answer still to come is answered busy, and what its route left waiting is let go.
    for (auto& entry : waiting) {
        entry.second->Complete(StatusOnly(kStatusBusy));
        entry.second->Expire();
    }
    waiting.clear();
    TakeFinished(done);
    for (Finished& item : done) {
        OnFinished(item);
    }
    // A request no worker took any more is answered busy, not left without an answer.
    std::vector<uint64_t> ids;
    for (const auto& entry : connections) {
        ids.push_back(entry.first);
    }
    for (uint64_t id : ids) {
        auto found = connections.find(id);
        if (found != connections.end() && found->second->fd >= 0 && !found->second->gone &&
            found->second->state == Connection::State::kBusy) {
            Connection& c = *found->second;
            QueueAnswer(c, StatusOnly(kStatusBusy), true);
            c.state = Connection::State::kReading;
            Flush(c);
        }
    }
    for (auto& entry : connections) {
        if (entry.second->fd >= 0) {
            close(entry.second->fd);
        }
    }
    connections.clear();
    for (int* fd : {&listenFd, &epollFd, &wakeFd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void HttpListener::Loop::Wake() {
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        const ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written;
    }
}

int HttpListener::Loop::Step() {
    if (epollFd < 0) {
        return -1;
    }
    const LoopThread::Scope onLoop;
    epoll_event events[kEvents];
    const int count = epoll_wait(epollFd, events, kEvents, NextWaitMs());
    if (count < 0) {
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < count; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == 0) {
            Accept();
        } else if (id == UINT64_MAX) {
            uint64_t value = 0;
            const ssize_t taken = read(wakeFd, &value, sizeof value);
            (void)taken;
        } else {
            auto found = connections.find(id);
            if (found != connections.end()) {
                OnEvent(*found->second, events[i].events);
            }
        }
    }
    std::vector<Finished> done;
    TakeFinished(done);
    for (Finished& item : done) {
        OnFinished(item);
    }
    CheckTimers();
    return 0;
}

// The workers' answers, and the answers they left to come later (those before the answers, which
// may be theirs).
void HttpListener::Loop::TakeFinished(std::vector<Finished>& done) {
    std::vector<std::pair<uint64_t, std::shared_ptr<DeferredAnswer>>> later;
    {
        std::lock_guard<std::mutex> guard(finishedMutex);
        later.swap(deferred);
        std::move(finished.begin(), finished.end(), std::back_inserter(done));
        finished.clear();
    }
    for (auto& entry : later) {
        auto found = connections.find(entry.first);
        if (found == connections.end() || found->second->gone) {
            // Its client left before the route returned.
            entry.second->Cancel();
        }
        waiting[entry.first] = std::move(entry.second);
    }
}

ConnectionRoom::Candidate HttpListener::Loop::Describe(const Connection& c,
                                                       const std::string& address,
                                                       Clock::time_point now) const {
    using Standing = ConnectionRoom::Standing;
    Standing standing = Standing::kWhole;
    if (c.state == Connection::State::kLingering || c.state == Connection::State::kHolding) {
        standing = c.state == Connection::State::kHolding ? Standing::kHeld : Standing::kGoing;
    } else if (c.state == Connection::State::kReading && c.out.size() == c.outAt) {
        standing = ConnectionRoom::Reading(c.parser.Started() || c.inAt < c.in.size(), c.heard,
                                           c.since, now);
    }
    return {c.id, standing, c.since, c.peer == address};
}

// A full server takes the place of a connection that holds no whole request (ConnectionRoom),
// once what that connection has sent is read: a request that came whole is answered instead.
bool HttpListener::Loop::MakeRoom(const std::string& address) {
    // Over its own cap an address makes room among its own connections only.
    const bool addressFull = limits.From(address) >= limits.perAddress();
    std::vector<ConnectionRoom::Candidate> candidates;
    candidates.reserve(connections.size());
    const Clock::time_point now = Clock::now();
    for (auto& entry : connections) {
        if (!entry.second->gone) {
            candidates.push_back(Describe(*entry.second, address, now));
        }
    }
    for (uint64_t id : ConnectionRoom::Order(std::move(candidates), addressFull)) {
        auto found = connections.find(id);
        for (int reads = 0; reads < 8 && found != connections.end(); ++reads) {
            Connection& c = *found->second;
            if (c.state != Connection::State::kReading || c.outAt != c.out.size() || c.peerClosed ||
                !ConnectionRoom::HasInput(c.fd)) {
                break;
            }
            ReadFrom(c);
            found = connections.find(id);
        }
        if (found == connections.end() || found->second->gone) {
            if (limits.Admits(address)) {
                return true;
            }
            continue;
        }
        Connection& c = *found->second;
        if (!ConnectionRoom::MayGiveWay(Describe(c, address, Clock::now()), addressFull)) {
            continue;
        }
        if (c.state == Connection::State::kHolding) {
            // A whole request goes with an answer: the one held, or busy for a head held back.
            HttpResponse answer = c.resumeAfterHold ? StatusOnly(kStatusBusy) : std::move(c.held);
            c.state = Connection::State::kReading;
            QueueAnswer(c, answer, true);
            send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        AbandonUpload(c);
        Destroy(c);
        return limits.Admits(address);
    }
    return limits.Admits(address);
}

void HttpListener::Loop::Accept() {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const std::string address = ConnectionLimits::AddressOf(fd);
        if (stopping || (!limits.Admits(address) && !MakeRoom(address))) {
            ConnectionRoom::Refuse(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->id = ++nextId;
        c->fd = fd;
        c->peer = address;
        c->since = c->lastProgress = Clock::now();
        char text[INET6_ADDRSTRLEN] = {};
        if (address.size() == 4) {
            inet_ntop(AF_INET, address.data(), text, sizeof text);
        } else if (address.size() == 16) {
            inet_ntop(AF_INET6, address.data(), text, sizeof text);
        }
        c->request.peer = text;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = c->id;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            continue;
        }
        c->events = EPOLLIN;
        limits.Opened(c.get(), address);
        connections.emplace(c->id, std::move(c));
    }
}

void HttpListener::Loop::UpdateEvents(Connection& c) {
    if (c.fd < 0 || c.gone) {
        return;
    }
    uint32_t wanted = 0;
    const bool writing = c.outAt < c.out.size();
    if (writing) {
        wanted |= EPOLLOUT;
    }
    // No more input is taken while an answer leaves or a worker has the request: the client's
    // pipelined requests wait in its own buffers, never in ours. Its leaving is seen all the same.
    if (!c.peerClosed && !writing &&
        (c.state == Connection::State::kReading || c.state == Connection::State::kLingering)) {
        wanted |= EPOLLIN;
    } else if (!c.peerClosed && c.state == Connection::State::kBusy) {
        wanted |= EPOLLRDHUP;
    }
    if (wanted == c.events) {
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = c.id;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &event);
    c.events = wanted;
}

void HttpListener::Loop::OnEvent(Connection& c, uint32_t events) {
    const uint64_t id = c.id;
    if ((events & EPOLLOUT) != 0) {
        Flush(c);
        if (!Exists(id)) {
            return;
        }
        if (c.state == Connection::State::kReading && c.outAt == c.out.size()) {
            // The answer has left: what waited behind it in the input goes on.
            Process(c);
        }
        return;
    }
    if ((events & EPOLLRDHUP) != 0 && c.state == Connection::State::kBusy) {
        // The client left while its request runs: nobody takes the answer.
        Destroy(c);
        return;
    }
    if ((events & EPOLLIN) != 0) {
        ReadFrom(c);
        return;
    }
    if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
        // Reported whatever is asked for: the socket leaves the poll set at once, or every step
        // would wake for it again.
        AbandonUpload(c);
        Destroy(c);
    }
}

void HttpListener::Loop::ReadFrom(Connection& c) {
    if (c.state == Connection::State::kBusy || c.state == Connection::State::kHolding) {
        return;
    }
    char buffer[kReadSize];
    const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        AbandonUpload(c);
        Destroy(c);
        return;
    }
    if (got == 0) {
        c.peerClosed = true;
        // Nothing more can come: a request not yet whole never will be.
        if (c.state == Connection::State::kLingering || c.parser.Started() ||
            c.inAt == c.in.size()) {
            AbandonUpload(c);
            Destroy(c);
            return;
        }
        UpdateEvents(c);
        return;
    }
    if (c.state == Connection::State::kLingering) {
        return;
    }
    c.heard = true;
    c.lastProgress = Clock::now();
    if (c.inAt == c.in.size()) {
        c.in.assign(buffer, static_cast<size_t>(got));
        c.inAt = 0;
    } else {
        c.in.append(buffer, static_cast<size_t>(got));
    }
    Process(c);
}

// Takes what the input holds until a request is with a worker, an answer waits to leave, or the
// input runs dry.
void HttpListener::Loop::Process(Connection& c) {
    const uint64_t id = c.id;
    while (c.state == Connection::State::kReading && c.outAt == c.out.size()) {
        if (!c.parser.Started() && c.inAt < c.in.size()) {
            c.since = Clock::now();
        }
        size_t used = 0;
        const char* piece = nullptr;
        size_t pieceSize = 0;
        const HttpRequestParser::Step step =
            c.parser.Next(c.in.data() + c.inAt, c.in.size() - c.inAt, &used, &piece, &pieceSize);
        c.inAt += used;
        bool needMore = false;
        // Each step either takes bytes or leaves the reading state, so the loop always ends.
        switch (step) {
            case HttpRequestParser::Step::kNeedMore:
                needMore = true;
                if (!c.uploadPending.empty()) {
                    SubmitUploadPiece(c, false);
                }
                break;
            case HttpRequestParser::Step::kError:
                AbandonUpload(c);
                Answer(c, StatusOnly(c.parser.errorStatus()), true);
                break;
            case HttpRequestParser::Step::kHead:
                OnHead(c);
                break;
            case HttpRequestParser::Step::kBody:
                OnBodyPiece(c, piece, pieceSize);
                break;
            case HttpRequestParser::Step::kDone:
                Dispatch(c);
                break;
        }
        if (!Exists(id)) {
            return;
        }
        if (needMore) {
            break;
        }
    }
    if (c.inAt == c.in.size()) {
        std::string().swap(c.in);
        c.inAt = 0;
    }
    if (c.peerClosed && c.state == Connection::State::kReading && c.outAt == c.out.size()) {
        // The client left and nothing of a next request is whole.
        AbandonUpload(c);
        Destroy(c);
        return;
    }
    UpdateEvents(c);
}

// The head is in: the request is judged by it before any of its body is taken.
bool HttpListener::Loop::OnHead(Connection& c) {
    const HttpRequestHead& head = c.parser.head();
    HttpRequest& request = c.request;
    request.method = head.method;
    request.path = head.path;
    request.route = nullptr;
    const std::string* authorization = head.Find("authorization");
    request.authorization =
        authorization != nullptr && authorization->size() < kMaxHeaderValue ? *authorization : "";
    for (const auto& pair : ParseQueryPairs(head.query, '&')) {
        std::string name;
        std::string value;
        if (!DecodeQueryText(pair.first, &name) || !DecodeQueryText(pair.second, &value)) {
            Answer(c, StatusOnly(kStatusBadRequest), true);
            return false;
        }
        request.query[name] = value;
    }
    c.bodyDeadline = Clock::now() + milliseconds(owner.timeouts().bodyTotalMs);
    const bool hasBody = head.HasBody();
    uint32_t holdMs = 0;
    if (!IsDispatchedMethod(head.method)) {
        Answer(c, StatusOnly(kStatusNotFound), hasBody);
        return false;
    }
    const auto* upload = hasBody ? owner.FindUpload(request.path) : nullptr;
    if (upload != nullptr) {
        HttpRequest check = request;
        const HttpResponse verdict = upload->first(check);
        c.uploadChunk = upload->second;
        if (verdict.status != 200) {
            Answer(c, verdict, true);
            return false;
        }
        holdMs = verdict.holdMs;
        const std::string* type = head.Find("content-type");
        const std::string boundary = MultipartBoundary(type != nullptr ? *type : "");
        if (boundary.empty()) {
            // No multipart body: no file can come.
            Answer(c, StatusOnly(kStatusBadRequest), true);
            return false;
        }
        if (uploadSlot != 0) {
            Answer(c, StatusOnly(kStatusBusy), true);
            return false;
        }
        uploadSlot = c.id;
        c.isUpload = true;
        c.bodyDeadline = Clock::now() + milliseconds(owner.uploadTotalMs());
        c.dispatcher = owner.FindHandler(request.method, request.path);
        Connection* self = &c;
        c.multipart = std::make_unique<MultipartReader>(
            boundary, [self](MultipartReader::Event event, const char* data, size_t size) {
                switch (event) {
                    case MultipartReader::Event::kFileStart:
                        self->uploadFileName.assign(data, size);
                        self->uploadStarted = true;
                        self->uploadChunk(kUploadFileStart,
                                          std::vector<uint8_t>(data, data + size));
                        return true;
                    case MultipartReader::Event::kFileData:
                        return self->uploadChunk(kUploadFileData,
                                                 std::vector<uint8_t>(data, data + size));
                    case MultipartReader::Event::kFileEnd:
                        return true;
                }
                return true;
            });
    } else {
        c.dispatcher = owner.FindHandler(request.method, request.path);
        if (c.dispatcher) {
            if (HttpDispatcher check = owner.headCheck()) {
                HttpRequest asked = request;
                HttpResponse verdict = check(asked);
                if (verdict.status != 200) {
                    // Taking the body of a refused request would only feed whoever sent it.
                    Answer(c, std::move(verdict), hasBody);
                    return false;
                }
                holdMs = verdict.holdMs;
            }
            c.onLoop = owner.RunsOnLoop(request);
        }
        if (hasBody && !c.dispatcher) {
            Answer(c, StatusOnly(kStatusNotFound), true);
            return false;
        }
        if (head.contentLength > static_cast<int64_t>(HttpListener::kMaxBody)) {
            Answer(c, StatusOnly(kStatusTooLarge), true);
            return false;
        }
    }
    if (holdMs > 0) {
        // Neither the body nor leave to send it comes sooner than a refusal would.
        c.headHeld = true;
        c.resumeAfterHold = true;
        c.state = Connection::State::kHolding;
        c.holdUntil = Clock::now() + milliseconds(holdMs);
        return false;
    }
    return GoOnWithBody(c);
}

bool HttpListener::Loop::GoOnWithBody(Connection& c) {
    const HttpRequestHead& head = c.parser.head();
    if (head.HasBody() && head.expectContinue && head.minorVersion >= 1) {
        // A client that waits for leave to send its body gets it.
        const uint64_t id = c.id;
        c.out.append("HTTP/1.1 100 Continue\r\n\r\n");
        Flush(c);
        return Exists(id);
    }
    return true;
}

void HttpListener::Loop::Resume(Connection& c) {
    const uint64_t id = c.id;
    c.resumeAfterHold = false;
    c.state = Connection::State::kReading;
    c.lastProgress = Clock::now();
    c.bodyDeadline = c.lastProgress + milliseconds(c.isUpload ? owner.uploadTotalMs()
                                                              : owner.timeouts().bodyTotalMs);
    if (GoOnWithBody(c) && Exists(id)) {
        Process(c);
    }
}

bool HttpListener::Loop::OnBodyPiece(Connection& c, const char* piece, size_t size) {
    c.lastProgress = Clock::now();
    if (c.isUpload) {
        c.uploadPending.append(piece, size);
        return true;
    }
    if (c.request.body.size() + size > HttpListener::kMaxBody) {
        // Only a chunked body can grow past its announced length.
        Answer(c, StatusOnly(kStatusTooLarge), true);
        return false;
    }
    c.request.body.append(piece, size);
    return true;
}

void HttpListener::Loop::SubmitUploadPiece(Connection& c, bool last) {
    c.state = Connection::State::kBusy;
    c.busySince = Clock::now();
    std::string bytes;
    bytes.swap(c.uploadPending);
    const uint64_t id = c.id;
    Connection* self = &c;
    HttpRequest request;
    if (last) {
        request = c.request;
    }
    const std::string root = owner.rootPath();
    // The connection stays while a worker has it: only this job touches its upload parts.
    uploadLane.Submit([this, self, id, last, root, bytes = std::move(bytes),
                       request = std::move(request)]() mutable {
        Finished result{id, HttpResponse(), true, MultipartReader::Result::kMore};
        if (!bytes.empty()) {
            result.pieceResult = self->multipart->Feed(bytes.data(), bytes.size());
        }
        if (last && result.pieceResult == MultipartReader::Result::kMore) {
            if (!self->multipart->fileEnded() || !self->multipart->closed()) {
                // A file cut short, or a body without one, is no upload to act on.
                result.pieceResult = MultipartReader::Result::kMalformed;
            } else {
                self->uploadChunk(kUploadFileEnd, {});
                self->uploadStarted = false;
                request.uploadFilePath = root + self->uploadFileName;
                result.response = RunRoute(self->dispatcher, request);
                result.pieceOnly = false;
            }
        }
        {
            std::lock_guard<std::mutex> guard(finishedMutex);
            finished.push_back(std::move(result));
        }
        Wake();
    });
}

void HttpListener::Loop::Dispatch(Connection& c) {
    if (c.isUpload) {
        SubmitUploadPiece(c, true);
        return;
    }
    c.state = Connection::State::kBusy;
    HttpRequest request = std::move(c.request);
    c.request = HttpRequest();
    c.request.peer = request.peer;
    HttpDispatcher dispatcher = c.dispatcher;
    const uint64_t id = c.id;
    request.answerLater = true;
    if (c.onLoop) {
        // Taken by this loop's next step, which does not sleep while answers wait.
        Run(id, dispatcher, request, false);
        return;
    }
    c.leave = std::make_shared<StopSignal::Leave>();
    workers.Submit([this, id, leave = c.leave, dispatcher = std::move(dispatcher),
                    request = std::move(request)]() mutable {
        const StopSignal::LeaveScope scope(std::move(leave));
        Run(id, dispatcher, request, true);
    });
}

void HttpListener::Loop::Run(uint64_t id, const HttpDispatcher& dispatcher, HttpRequest& request,
                             bool wake) {
    Finished result{id, RunRoute(dispatcher, request), false, MultipartReader::Result::kMore};
    if (result.response.later) {
        Defer(id, std::move(result.response.later));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(finishedMutex);
        finished.push_back(std::move(result));
    }
    if (wake) {
        Wake();
    }
}

// The answer reaches the loop as a worker's would, whichever thread completes it.
void HttpListener::Loop::Defer(uint64_t id, std::shared_ptr<DeferredAnswer> answer) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(finishedMutex);
        deferred.emplace_back(id, answer);
        // The loop's step sleeps past this deadline only while it does not know it.
        wake = answer->deadline() < wakeAt;
    }
    answer->DeliverTo([this, id](HttpResponse response) {
        {
            std::lock_guard<std::mutex> guard(finishedMutex);
            finished.push_back(
                Finished{id, std::move(response), false, MultipartReader::Result::kMore});
        }
        Wake();
    });
    if (wake) {
        Wake();
    }
}

void HttpListener::Loop::OnFinished(Finished& item) {
    waiting.erase(item.id);
    auto found = connections.find(item.id);
    if (found == connections.end()) {
        return;
    }
    Connection& c = *found->second;
    const uint64_t id = c.id;
    c.state = Connection::State::kReading;
    c.lastProgress = Clock::now();
    if (c.gone) {
        AbandonUpload(c);
        Destroy(c);
        return;
    }
    if (item.pieceOnly) {
        // The total time is the client's: the route's own waits on its pieces do not count.
        c.bodyDeadline += c.lastProgress - c.busySince;
        if (item.pieceResult != MultipartReader::Result::kMore) {
            AbandonUpload(c);
            // A body the reader cannot take is the client's fault; a file its route refused not.
            Answer(c,
                   StatusOnly(item.pieceResult == MultipartReader::Result::kMalformed
                                  ? kStatusBadRequest
                                  : kStatusServerError),
                   true);
            return;
        }
        Process(c);
        return;
    }
    if (c.headHeld) {
        item.response.holdMs = 0;
    }
    Answer(c, std::move(item.response), false);
    if (Exists(id) && c.state == Connection::State::kReading) {
        Process(c);
    }
}

void HttpListener::Loop::Answer(Connection& c, HttpResponse response, bool close) {
    // A route whose change was sent and not confirmed in time, without a body of its own.
    if (response.status == 504 && response.body.empty()) {
        response.SetBody(UnconfirmedChangeJson());
    }
    close = close || ClosesConnection(response) || !c.parser.head().keepAlive ||
            c.parser.errorStatus() != 0;
    if (response.holdMs > 0) {
        c.state = Connection::State::kHolding;
        c.holdUntil = Clock::now() + milliseconds(response.holdMs);
        c.heldClose = close;
        response.holdMs = 0;
        c.held = std::move(response);
        UpdateEvents(c);
        return;
    }
    QueueAnswer(c, response, close);
    ReleaseUploadSlot(c);
    const size_t answered = response.body.size() + c.request.body.size();
    response = HttpResponse();
    if (g_trimAfterAnswer.exchange(false) || answered >= kTrimAfterBytes) {
        malloc_trim(0);
    }
    AfterAnswer(c);
}

void HttpListener::Loop::QueueAnswer(Connection& c, const HttpResponse& response, bool close) {
    if (c.outAt == c.out.size()) {
        c.out.clear();
        c.outAt = 0;
    }
    std::string& out = c.out;
    out.reserve(out.size() + 256 + response.body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += HttpReason(response.status);
    out += "\r\n";
    if (response.headers.empty()) {
        out += "content-type: text/html\r\n";
    }
    for (const auto& header : response.headers) {
        if (strcasecmp(header.first.c_str(), "Content-Length") == 0 ||
            strcasecmp(header.first.c_str(), "Connection") == 0) {
            continue;
        }
        out += HeaderText(header.first);
        out += ": ";
        out += HeaderText(header.second);
        out += "\r\n";
    }
    out += "content-length: ";
    out += std::to_string(response.body.size());
    out += "\r\n";
    if (close) {
        out += "connection: close\r\n";
    } else if (c.parser.head().minorVersion == 0) {
        out += "connection: keep-alive\r\n";
    }
    out += "\r\n";
    out.append(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    c.closeAfterOut = close;
}

// After an answer: the connection closes once it has left, or the next request starts clean (the
// caller goes on with what waits in the input once the answer has left).
void HttpListener::Loop::AfterAnswer(Connection& c) {
    if (!c.closeAfterOut) {
        StartNextRequest(c);
    } else {
        // Nothing after this answer is read as a request.
        c.state = Connection::State::kReading;
    }
    c.lastProgress = Clock::now();
    Flush(c);
}

void HttpListener::Loop::StartNextRequest(Connection& c) {
    c.parser.Reset();
    const std::string peer = c.request.peer;
    c.request = HttpRequest();
    c.request.peer = peer;
    c.dispatcher = nullptr;
    c.onLoop = false;
    c.uploadChunk = nullptr;
    c.multipart.reset();
    c.isUpload = false;
    c.uploadStarted = false;
    c.uploadFileName.clear();
    std::string().swap(c.uploadPending);
    c.held = HttpResponse();
    c.headHeld = false;
    c.resumeAfterHold = false;
    c.state = Connection::State::kReading;
    c.since = Clock::now();
}

void HttpListener::Loop::Flush(Connection& c) {
    while (c.outAt < c.out.size()) {
        const ssize_t sent =
            send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN) {
                UpdateEvents(c);
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            AbandonUpload(c);
            Destroy(c);
            return;
        }
        c.outAt += static_cast<size_t>(sent);
        c.lastProgress = Clock::now();
    }
    std::string().swap(c.out);
    c.outAt = 0;
    if (c.closeAfterOut) {
        Linger(c);
        return;
    }
    UpdateEvents(c);
}

void HttpListener::Loop::Linger(Connection& c) {
    if (c.peerClosed) {
        Destroy(c);
        return;
    }
    shutdown(c.fd, SHUT_WR);
    c.state = Connection::State::kLingering;
    c.since = Clock::now();
    std::string().swap(c.in);
    c.inAt = 0;
    UpdateEvents(c);
}

// An upload that began and will not be dispatched: its route drops what it collected.
void HttpListener::Loop::AbandonUpload(Connection& c) {
    if (c.state == Connection::State::kBusy) {
        // The worker's piece ends first; the connection is dropped after it.
        return;
    }
    if (c.isUpload && c.uploadStarted && c.uploadChunk && !stopping) {
        UploadChunkCallback chunk = c.uploadChunk;
        uploadLane.Submit([chunk] { chunk(kUploadFileAbort, {}); });
    }
    c.uploadStarted = false;
    ReleaseUploadSlot(c);
}

void HttpListener::Loop::ReleaseUploadSlot(Connection& c) {
    if (uploadSlot == c.id) {
        uploadSlot = 0;
    }
}

void HttpListener::Loop::Destroy(Connection& c) {
    if (c.state == Connection::State::kBusy) {
        // A worker still has it: what the client held goes now, the request is let go where its
        // route allows, and the rest goes once the worker is done.
        if (!c.gone) {
            c.gone = true;
            epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
            limits.Closed(&c);
            if (c.leave) {
                c.leave->Raise();
            }
            auto later = waiting.find(c.id);
            if (later != waiting.end()) {
                later->second->Cancel();
            }
        }
        return;
    }
    ReleaseUploadSlot(c);
    if (c.fd >= 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
    }
    const bool trim = limits.Closed(&c);
    connections.erase(c.id);
    if (trim) {
        malloc_trim(0);
    }
}

Clock::time_point HttpListener::Loop::DeadlineOf(const Connection& c) const {
    const HttpTimeouts& t = owner.timeouts();
    switch (c.state) {
        case Connection::State::kBusy:
            return Clock::time_point::max();
        case Connection::State::kHolding:
            return c.holdUntil;
        case Connection::State::kLingering:
            return c.since + milliseconds(kLingerMs);
        case Connection::State::kReading:
            break;
    }
    if (c.outAt < c.out.size()) {
        return c.lastProgress + milliseconds(t.writeIdleMs);
    }
    if (!c.parser.Started()) {
        return c.since + milliseconds(t.keepAliveMs);
    }
    if (!c.parser.InBody()) {
        return c.since + milliseconds(t.headMs);
    }
    const uint32_t idle = c.isUpload ? owner.uploadIdleMs() : t.bodyIdleMs;
    return std::min(c.lastProgress + milliseconds(idle), c.bodyDeadline);
}

void HttpListener::Loop::CheckTimers() {
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<DeferredAnswer>> expired;
    for (auto entry = waiting.begin(); entry != waiting.end();) {
        if (now >= entry->second->deadline()) {
            expired.push_back(std::move(entry->second));
            entry = waiting.erase(entry);
        } else {
            ++entry;
        }
    }
    // Each comes back as a finished answer in the next step.
    for (auto& answer : expired) {
        answer->Expire();
    }
    std::vector<uint64_t> due;
    for (auto& entry : connections) {
        if (now >= DeadlineOf(*entry.second)) {
            due.push_back(entry.first);
        }
    }
    for (uint64_t id : due) {
        auto found = connections.find(id);
        if (found == connections.end()) {
            continue;
        }
        Connection& c = *found->second;
        if (c.state == Connection::State::kHolding && c.resumeAfterHold) {
            Resume(c);
            continue;
        }
        if (c.state == Connection::State::kHolding) {
            HttpResponse held = std::move(c.held);
            c.state = Connection::State::kReading;
            Answer(c, std::move(held), c.heldClose);
            if (Exists(id) && c.state == Connection::State::kReading) {
                Process(c);
            }
            continue;
        }
        // A request past its total time is told so; one that merely went quiet, or an idle
        // connection, is closed.
        const bool pastTotal = c.state == Connection::State::kReading && c.outAt == c.out.size() &&
                               c.parser.Started() && (!c.parser.InBody() || now >= c.bodyDeadline);
        AbandonUpload(c);
        if (pastTotal) {
            Answer(c, StatusOnly(kStatusTimeout), true);
        } else {
            Destroy(c);
        }
    }
}

int HttpListener::Loop::NextWaitMs() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + milliseconds(kLongestWaitMs);
    for (auto& entry : connections) {
        next = std::min(next, DeadlineOf(*entry.second));
    }
    for (auto& entry : waiting) {
        next = std::min(next, entry.second->deadline());
    }
    {
        std::lock_guard<std::mutex> guard(finishedMutex);
        if (!finished.empty()) {
            wakeAt = now;
            return 0;
        }
        for (auto& entry : deferred) {
            next = std::min(next, entry.second->deadline());
        }
        wakeAt = next;
    }
    if (next <= now) {
        return 0;
    }
    // Rounded up, so that a step never wakes just before a deadline and sleeps again at once.
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(next - now).count()) + 1;
}

HttpListener::HttpListener(uint16_t port, const std::string& rootPath,
                           const std::string& interfaceName, uint32_t uploadIdleMs,
                           uint32_t uploadTotalMs)
    : port_(port),
      rootPath_(rootPath.empty() || rootPath.back() != '/' ? rootPath + "/" : rootPath),
      interfaceName_(interfaceName),
      uploadIdleMs_(uploadIdleMs),
      uploadTotalMs_(uploadTotalMs) {}

HttpListener::~HttpListener() {
    Stop();
}

bool HttpListener::Start() {
    if (loop_) {
        return false;
    }
    auto loop = std::make_unique<Loop>(*this);
    if (!loop->Open(port_, interfaceName_)) {
        return false;
    }
    loop_ = std::move(loop);
    return true;
}

int HttpListener::Service() {
    return loop_ ? loop_->Step() : -1;
}

void HttpListener::Cancel() {
    if (loop_) {
        loop_->Wake();
    }
}

void HttpListener::Stop() {
    if (loop_) {
        loop_->Close();
    }
}

void HttpListener::TrimAfterAnswer() {
    g_trimAfterAnswer.store(true);
}
