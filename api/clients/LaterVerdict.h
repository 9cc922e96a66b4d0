// Lets a route's section change answer when its verdict comes, so that no worker sleeps through
// the wait. A change made by `By` goes out without waiting: its setter sees it taken at once, and
// Answer gives a response whose answer is made when the section comes back with the change (or
// fails to). Refusals, unchanged sections and failed sends stay verdicts of the moment. Only the
// first change made by it answers later; any after it waits for its verdict, as does a change
// made by a bare user name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "api/clients/SettingsVerdict.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/HttpTypes.h"

class LaterVerdict;

// Who makes a settings change, and where its verdict goes: from a bare user name it is waited
// for; from LaterVerdict::By it goes out without waiting.
struct ChangeBy {
    // Not explicit: a bare name is a change that waits.
    ChangeBy(std::string name) : userName(std::move(name)) {}
    ChangeBy(const char* name) : userName(name) {}

    std::string userName;
    LaterVerdict* later = nullptr;
};

class LaterVerdict {
public:
    using Make = std::function<HttpResponse(const SettingsVerdict&)>;

    LaterVerdict() = default;
    // For a change that waited in line: the answer its route returned then is the one its
    // verdict completes.
    explicit LaterVerdict(std::shared_ptr<DeferredAnswer> given) : given_(std::move(given)) {}
    ~LaterVerdict();
    LaterVerdict(const LaterVerdict&) = delete;
    LaterVerdict& operator=(const LaterVerdict&) = delete;

    // A change by `userName` whose verdict this answers.
    ChangeBy By(std::string userName) {
        ChangeBy by(std::move(userName));
        by.later = this;
        return by;
    }
    // The route's answer to `verdict`, made by `make` now, or on the thread that learns the
    // verdict when the change went out.
    HttpResponse Answer(const SettingsVerdict& verdict, Make make);
    // Whether a change went out whose verdict is still to be answered.
    bool Waiting() const { return pending_ != nullptr && !answered_; }

private:
    friend class SettingsCache;
    // The answer given at construction (null when none); taken once.
    std::shared_ptr<DeferredAnswer> TakeGivenAnswer() { return std::move(given_); }
    // What a change that went out shares with the thread that learns its verdict: whichever of
    // the verdict and the route's Answer comes second makes the answer.
    struct Pending {
        std::mutex mutex;
        bool settled = false;
        SettingsVerdict outcome;
        Make make;
        std::shared_ptr<DeferredAnswer> later;
        // Ends the wait of a change whose route never answered, so its section's turn comes back.
        std::function<void()> abandon;

        void Settle(const SettingsVerdict& verdict);
    };

    std::shared_ptr<DeferredAnswer> given_;
    std::shared_ptr<Pending> pending_;
    bool answered_ = false;
};
