// Reading a connection's requests: its socket's events, the parser's steps, the head's verdict
// before any body is taken, and the body itself.
#include "api/server/HttpListenerLoop.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "api/server/PathHelpers.h"

using std::chrono::milliseconds;

namespace {

// Bytes taken from a socket per read.
constexpr size_t kReadSize = 16384;

bool IsDispatchedMethod(const std::string& method) {
    return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

}  // namespace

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
    if (c.state == Connection::State::kBusy) {
        OnBusyEvent(c, events);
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

// While its request runs, only an error, a hang-up or a failed write ends a connection: a client
// that ended its side after a whole request may still read the answer.
void HttpListener::Loop::OnBusyEvent(Connection& c, uint32_t events) {
    if ((events & (EPOLLHUP | EPOLLERR)) != 0 || ((events & EPOLLRDHUP) != 0 && !c.requestWhole)) {
        // The client left while its request runs (or an upload's body was cut short): nobody
        // takes the answer.
        Destroy(c);
        return;
    }
    if ((events & EPOLLRDHUP) != 0) {
        c.halfClosed = true;
        if (c.parser.head().minorVersion >= 1) {
            // A client that closed whole answers this with a reset, which ends the connection
            // (and the waits its route lets end with it); one that only ended its side reads on.
            static const char kProcessing[] = "HTTP/1.1 102 Processing\r\n\r\n";
            if (send(c.fd, kProcessing, sizeof kProcessing - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN && errno != EINTR) {
                Destroy(c);
                return;
            }
        }
        UpdateEvents(c);
        return;
    }
    if ((events & EPOLLIN) != 0) {
        // Input while its request runs (a pipelined request, or the end of the stream): from now
        // on only the end of its stream is watched, until the request ends.
        c.inputWhileBusy = true;
        UpdateEvents(c);
    }
}

// A stalled connection goes on once its client reads; one that reads nothing for as long as an
// unread answer may wait is let go.
void HttpListener::Loop::Recheck(Connection& c, Clock::time_point now) {
    const uint64_t delivered = Delivered(c);
    if (delivered > c.deliveredSeen) {
        c.deliveredSeen = delivered;
        c.lastProgress = now;
    }
    if (!Stalled(c)) {
        c.stalled = false;
        Process(c);
        return;
    }
    if (now - c.lastProgress >= milliseconds(owner.timeouts().writeIdleMs)) {
        Destroy(c);
        return;
    }
    c.recheckAt = now + kStalledRecheck;
}

// Parked connections go on, each with a new turn, in the order they were parked.
void HttpListener::Loop::TakeTurns(const std::vector<uint64_t>& due) {
    for (uint64_t id : due) {
        auto found = connections.find(id);
        if (found == connections.end() || !found->second->parked) {
            continue;
        }
        Connection& c = *found->second;
        c.parked = false;
        Process(c);
    }
}

void HttpListener::Loop::ReadFrom(Connection& c) {
    if (c.state == Connection::State::kBusy || c.state == Connection::State::kHolding ||
        c.stalled) {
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
    if (c.stalled) {
        return;
    }
    const uint64_t id = c.id;
    int begun = 0;
    c.parked = false;
    while (c.state == Connection::State::kReading && c.outAt == c.out.size()) {
        if (!c.parser.Started() && c.inAt < c.in.size()) {
            if (begun == kRequestsPerTurn) {
                if (Stalled(c)) {
                    // Its answers pile up unread: nothing more is taken until they are read.
                    c.stalled = true;
                    c.deliveredSeen = Delivered(c);
                    c.recheckAt = Clock::now() + kStalledRecheck;
                    break;
                }
                // The others' turn first: the rest waits for the next step, unread.
                c.parked = true;
                ready.push_back(id);
                break;
            }
            ++begun;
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
    if (c.peerClosed && !c.parked && !c.stalled && c.state == Connection::State::kReading &&
        c.outAt == c.out.size()) {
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
