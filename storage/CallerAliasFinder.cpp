/*
 * Runs one list search on a detached thread and reports the outcome through a callback on that
 * thread. Start cancels the running search, copies the arguments into a job and counts the thread
 * on the list; the thread runs the job, frees it and ends the count. The list has to outlive that
 * count, and the context has to stay usable until the callback has returned.
 */
#include "storage/CallerAliasFinder.h"

#include <string>
#include <system_error>
#include <thread>

#include "log/Log.h"

namespace {

struct FinderJob {
    bool hasKey;
    std::string key;
    bool hasCard;
    std::string card;
    CallersAliasesList* list;
    CallerAliasFinder::Callback callback;
    void* context;
    bool inverse;
};

void RunJob(const FinderJob& job) {
    CallerAlias record;
    bool found = false;
    if (job.hasKey) {
        found = job.list->FindAlias(&record, job.key.c_str(), nullptr);
    } else if (job.hasCard) {
        found = job.list->FindAccessKey(&record, job.card.c_str(), false, job.inverse);
    } else {
        // With neither a key nor a card the job ends without calling back, although Start has
        // returned true.
        Log("[E] CallerAliasFinder. wrong args");
        return;
    }
    // A cancelled search that found nothing is not logged as a miss, but its callback still runs,
    // with null.
    if (!found && !job.list->IsCancelled()) {
        Log("[I] CallerAliasFinder. not found, key:'%s', accessCode:'%s'", job.key.c_str(),
            job.card.c_str());
    }
    if (job.callback != nullptr) {
        job.callback(job.context, found ? &record : nullptr);
    }
}

}  // namespace

bool CallerAliasFinder::StartByKey(const char* key, CallersAliasesList* list, Callback callback,
                                   void* context) {
    return Start(key, nullptr, list, callback, context, false);
}

bool CallerAliasFinder::StartByAccessKey(const char* card, CallersAliasesList* list,
                                         Callback callback, void* context, bool inverse) {
    return Start(nullptr, card, list, callback, context, inverse);
}

bool CallerAliasFinder::Start(const char* key, const char* card, CallersAliasesList* list,
                              Callback callback, void* context, bool inverse) {
    if (list == nullptr) {
        return false;
    }
    list->Cancel();
    // The texts are copied because the caller's pointers may be gone by the time the thread reads
    // them.
    auto* job = new FinderJob{key != nullptr,
                              key != nullptr ? key : "",
                              card != nullptr,
                              card != nullptr ? card : "",
                              list,
                              callback,
                              context,
                              inverse};
    // Counted before the thread exists, so that the list's destructor waits for it.
    list->FinderStarted();
    try {
        std::thread([job] {
            // The list pointer is taken out before the job is deleted. FinderEnded comes last,
            // since the list may be destroyed as soon as its count drops.
            CallersAliasesList* owner = job->list;
            RunJob(*job);
            delete job;
            owner->FinderEnded();
        }).detach();
    } catch (const std::system_error&) {
        // No thread came into being, so the count and the job are taken back here, and the
        // callback is not called.
        list->FinderEnded();
        delete job;
        return false;
    }
    return true;
}
