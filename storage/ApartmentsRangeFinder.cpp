/*
 * Runs a range search away from the caller's thread. The request is copied into a heap job, the
 * list is told of the finder, and a detached thread searches, calls back, frees the job and signs
 * off from the list. That sign-off must come last, since the list may be destroyed right after it.
 */
#include "storage/ApartmentsRangeFinder.h"

#include <string>
#include <system_error>
#include <thread>

#include "log/Log.h"

struct ApartmentsRangeFinderJob {
    // An own copy, as the caller's text may be gone when the thread runs.
    std::string house;
    int apartment;
    ApartmentsRangesList* list;
    ApartmentsRangeFound callback;
    void* userData;

    void Run() const {
        ApartmentsRange found;
        bool ok = list->Find(house.c_str(), apartment, &found);
        if (!ok) {
            Log("[I] ApartmentsRangeFinder. not found, house:'%s', app_num:%d", house.c_str(),
                apartment);
        }
        if (callback != nullptr) {
            callback(userData, ok ? &found : nullptr, apartment);
        }
    }

    static bool Launch(ApartmentsRangeFinderJob* job) {
        // Taken out of the job, which is deleted before FinderEnded is called.
        ApartmentsRangesList* list = job->list;
        // Counted before the thread exists, so that the list's destructor waits for it.
        list->FinderStarted();
        try {
            std::thread([job, list] {
                job->Run();
                delete job;
                list->FinderEnded();
            }).detach();
        } catch (const std::system_error&) {
            // No thread took the job over, so it is freed and the count taken back here; otherwise
            // the list's destructor would wait forever.
            delete job;
            list->FinderEnded();
            return false;
        }
        return true;
    }
};

bool StartApartmentsRangeFinder(const char* house, int apartment, ApartmentsRangesList* list,
                                ApartmentsRangeFound callback, void* userData) {
    if (list == nullptr) {
        return false;
    }
    return ApartmentsRangeFinderJob::Launch(new ApartmentsRangeFinderJob{
        house != nullptr ? house : "", apartment, list, callback, userData});
}
