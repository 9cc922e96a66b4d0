// Writing a connection's answers: each answer as it goes on the wire, its hold, the socket's
// writes, and the close or the next request after it.
#include "api/server/HttpListenerLoop.h"

#include <malloc.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "api/server/ApiErrors.h"
#include "api/server/HttpReasons.h"

using std::chrono::milliseconds;

namespace {

// An answer from this size on gives the heap's free pages back once sent.
constexpr size_t kTrimAfterBytes = 256 * 1024;

// Set by a request that went through much memory; taken by the next answer sent.
std::atomic<bool> g_trimAfterAnswer{false};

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
    std::string clean = text.substr(0, HttpListener::Loop::kMaxHeaderValue);
    for (char& c : clean) {
        if (c == '\r' || c == '\n' || c == '\0') {
            c = ' ';
        }
    }
    return clean;
}

}  // namespace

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
    if (!c.peerClosed && !writing && !c.parked && !c.stalled &&
        (c.state == Connection::State::kReading || c.state == Connection::State::kLingering)) {
        wanted |= EPOLLIN;
    } else if (!c.peerClosed && !c.halfClosed && c.state == Connection::State::kBusy) {
        // Most clients send nothing while their request runs: the input stays watched as it was,
        // two epoll calls less a request, until something comes (OnEvent).
        wanted |= c.events == EPOLLIN && !c.inputWhileBusy ? EPOLLIN : EPOLLRDHUP;
    }
    if (c.state != Connection::State::kBusy) {
        c.inputWhileBusy = false;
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
    const size_t queuedBefore = out.size();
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
    c.queuedBytes += out.size() - queuedBefore;
    c.answerEnds.push_back(c.queuedBytes);
    if (c.answerEnds.size() > kUnsentAnswers + 1) {
        c.answerEnds.pop_front();
    }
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
    c.requestWhole = false;
    c.halfClosed = false;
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
        c.sentBytes += static_cast<uint64_t>(sent);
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

void HttpListener::TrimAfterAnswer() {
    g_trimAfterAnswer.store(true);
}
