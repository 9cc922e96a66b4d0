// Handing requests to the workers (or running those that never wait on the loop), uploads' pieces
// to their own lane, and taking the answers back, those that come later included.
#include "api/server/HttpListenerLoop.h"

#include <algorithm>
#include <iterator>

namespace {

using Loop = HttpListener::Loop;

// A route's answer; a request whose wait for a peer the program's stop ended is answered busy,
// whatever its route made of the missing answer. A route run on the loop never waits (no leave).
HttpResponse RunRoute(const HttpDispatcher& dispatcher, HttpRequest& request,
                      const StopSignal::Leave* leave) {
    HttpResponse response =
        dispatcher ? dispatcher(request) : Loop::StatusOnly(Loop::kStatusNotFound);
    if (leave == nullptr || !leave->EndedAWait()) {
        return response;
    }
    if (response.later) {
        // Answered here: what the route left waiting is let go.
        response.later->Complete(Loop::StatusOnly(Loop::kStatusBusy));
        response.later->Expire();
    }
    return Loop::StatusOnly(Loop::kStatusBusy);
}

}  // namespace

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
                auto leave = std::make_shared<StopSignal::Leave>();
                const StopSignal::LeaveScope scope(leave);
                result.response = RunRoute(self->dispatcher, request, leave.get());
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
    c.requestWhole = true;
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
        Run(id, dispatcher, request, nullptr);
        return;
    }
    c.leave = std::make_shared<StopSignal::Leave>();
    const bool queued = workers.Submit(
        [this, id, leave = c.leave, dispatcher = std::move(dispatcher),
         request = std::move(request)]() mutable {
            const StopSignal::LeaveScope scope(leave);
            Run(id, dispatcher, request, leave.get());
        },
        id);
    if (!queued) {
        // As many wait for a worker already: told at once to come back, never queued unbounded.
        c.leave.reset();
        c.state = Connection::State::kReading;
        HttpResponse busy = StatusOnly(kStatusBusy);
        busy.headers["Retry-After"] = "1";
        Answer(c, std::move(busy), false);
    }
}

void HttpListener::Loop::Run(uint64_t id, const HttpDispatcher& dispatcher, HttpRequest& request,
                             const StopSignal::Leave* leave) {
    Finished result{id, RunRoute(dispatcher, request, leave), false,
                    MultipartReader::Result::kMore};
    if (result.response.later) {
        Defer(id, std::move(result.response.later));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(finishedMutex);
        finished.push_back(std::move(result));
    }
    if (leave != nullptr) {
        // From a worker: the loop may be asleep.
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
