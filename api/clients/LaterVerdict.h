// Lets a route's section change answer when its verdict comes, so that no worker sleeps through
// the wait. While one lives on a thread, the first change that thread sends to the intercom goes
// out without waiting: its setter sees it taken at once, and Answer gives a response whose answer
// is made when the section comes back with the change (or fails to). Refusals, unchanged sections
// and failed sends stay verdicts of the moment. Only for a route that makes one change and
// nothing after it that needs its outcome; a setter that needs a verdict to go on opts out
// (Blocking).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "api/clients/SettingsVerdict.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/HttpTypes.h"

class LaterVerdict {
public:
    using Make = std::function<HttpResponse(const SettingsVerdict&)>;

    LaterVerdict();
    ~LaterVerdict();
    LaterVerdict(const LaterVerdict&) = delete;
    LaterVerdict& operator=(const LaterVerdict&) = delete;

    // The route's answer to `verdict`, made by `make` now, or on the thread that learns the
    // verdict when the change went out.
    HttpResponse Answer(const SettingsVerdict& verdict, Make make);
    // Whether a change went out whose verdict is still to be answered.
    bool Waiting() const { return pending_ != nullptr && !answered_; }

    // Within a setter that sends more than once: the changes wait for their verdicts.
    class Blocking {
    public:
        Blocking();
        ~Blocking();
        Blocking(const Blocking&) = delete;
        Blocking& operator=(const Blocking&) = delete;

    private:
        LaterVerdict* saved_;
    };

    // Around a change run when its section's turn came, after its route returned: the change that
    // goes out answers `answer`, the one the route returned, instead of one of its own.
    class AnswerWith {
    public:
        explicit AnswerWith(std::shared_ptr<DeferredAnswer> answer);
        ~AnswerWith();
        AnswerWith(const AnswerWith&) = delete;
        AnswerWith& operator=(const AnswerWith&) = delete;

    private:
        std::shared_ptr<DeferredAnswer> saved_;
    };

private:
    friend class SettingsCache;
    // The answer an AnswerWith around this thread left for its change (null when none); taken
    // once.
    static std::shared_ptr<DeferredAnswer> TakeGivenAnswer();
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
    static LaterVerdict* Current();

    LaterVerdict* outer_;
    std::shared_ptr<Pending> pending_;
    bool answered_ = false;
};
