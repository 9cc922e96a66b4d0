// The listener's service loop: the connections it holds and what each has in hand, the workers
// their requests run on, and the answers on their way back. Only the listener's own files use it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/server/ConnectionLimits.h"
#include "api/server/ConnectionRoom.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/HttpListener.h"
#include "api/server/HttpRequestParser.h"
#include "api/server/MultipartReader.h"
#include "api/server/WorkerPool.h"
#include "common/runtime/StopSignal.h"

struct HttpListener::Loop {
    using Clock = std::chrono::steady_clock;

    // A response header that does not fit is cut; no route sends one near it.
    static constexpr size_t kMaxHeaderValue = 4096;

    static constexpr int kStatusBadRequest = 400;
    static constexpr int kStatusNotFound = 404;
    static constexpr int kStatusTimeout = 408;
    static constexpr int kStatusTooLarge = 413;
    static constexpr int kStatusServerError = 500;
    static constexpr int kStatusBusy = 503;
    // Requests one connection has taken per loop step before the others have their turn.
    static constexpr int kRequestsPerTurn = 16;
    // Answers the client has not read beyond which its connection is read no more and counts as
    // idle when room is made.
    static constexpr size_t kUnsentAnswers = 8;
    // How often a stalled connection is looked at again.
    static constexpr std::chrono::milliseconds kStalledRecheck{100};

    static HttpResponse StatusOnly(int status) {
        HttpResponse response;
        response.status = status;
        return response;
    }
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
        // Something came while a request ran: the input is no longer watched until it ends.
        bool inputWhileBusy = false;
        // Something was read from it since it was accepted.
        bool heard = false;
        // Its turn's requests are taken: the rest of its input waits for the next step.
        bool parked = false;
        // More answers than kUnsentAnswers wait for the client to read them: its input is not
        // read until they are, looked at again at recheckAt.
        bool stalled = false;
        Clock::time_point recheckAt;
        uint64_t deliveredSeen = 0;
        // The whole request is in (with a worker or answered).
        bool requestWhole = false;
        // The client ended its side after a whole request: it may still read the answer.
        bool halfClosed = false;
        // Bytes of answers queued and handed to the kernel since it was accepted, and where the
        // last answers end among them (the last kUnsentAnswers + 1).
        uint64_t queuedBytes = 0;
        uint64_t sentBytes = 0;
        std::deque<uint64_t> answerEnds;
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
          workers(HttpListener::kWorkers, WorkerPool::kIdleMs, HttpListener::kQueuedRequests),
          uploadLane(1) {}
    ~Loop() { Close(); }

    // The loop's life and step.
    bool Open(uint16_t port, const std::string& interfaceName);
    void Close();
    int Step();
    void Wake();

    // Taking connections in, making room for them, and letting them go.
    void Accept();
    bool MakeRoom(const std::string& address);
    ConnectionRoom::Candidate Describe(const Connection& c, const std::string& address,
                                       Clock::time_point now) const;
    void Destroy(Connection& c);
    // Bytes of answers the client's side has taken (its kernel's buffer counts as taken), and
    // whether more answers than kUnsentAnswers wait beyond them.
    static uint64_t Delivered(const Connection& c);
    static bool Stalled(const Connection& c);
    void Recheck(Connection& c, Clock::time_point now);

    // Reading requests.
    void OnEvent(Connection& c, uint32_t events);
    void OnBusyEvent(Connection& c, uint32_t events);
    void TakeTurns(const std::vector<uint64_t>& due);
    void ReadFrom(Connection& c);
    void Process(Connection& c);
    bool OnHead(Connection& c);
    bool OnBodyPiece(Connection& c, const char* piece, size_t size);
    bool GoOnWithBody(Connection& c);
    void Resume(Connection& c);

    // Handing requests to the workers and taking their answers back.
    void Dispatch(Connection& c);
    // A request's route, on a worker (with its request's leave) or on the loop (none: the loop
    // need not wake itself); its answer goes where a worker's goes.
    void Run(uint64_t id, const HttpDispatcher& dispatcher, HttpRequest& request,
             const StopSignal::Leave* leave);
    void Defer(uint64_t id, std::shared_ptr<DeferredAnswer> answer);
    void TakeFinished(std::vector<Finished>& done);
    void SubmitUploadPiece(Connection& c, bool last);
    void OnFinished(Finished& finished);
    void AbandonUpload(Connection& c);
    void ReleaseUploadSlot(Connection& c);

    // Writing answers.
    void Answer(Connection& c, HttpResponse response, bool close);
    void QueueAnswer(Connection& c, const HttpResponse& response, bool close);
    void Flush(Connection& c);
    void AfterAnswer(Connection& c);
    void StartNextRequest(Connection& c);
    void Linger(Connection& c);
    void UpdateEvents(Connection& c);

    // Deadlines.
    void CheckTimers();
    int NextWaitMs();
    Clock::time_point DeadlineOf(const Connection& c) const;
    bool Exists(uint64_t id) const { return connections.count(id) != 0; }

    HttpListener& owner;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    ConnectionLimits limits;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
    // Connections parked with input left, in the order they go on.
    std::vector<uint64_t> ready;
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
