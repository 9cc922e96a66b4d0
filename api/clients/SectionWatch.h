// The last copy of each settings section as its keeper published it, and the changes waiting for
// their section to come back carrying them: a change counts as taken only once the section holds
// every member it sent, with the same value (a nested object or array compared whole), or as
// refused once its keeper says the section's record cannot be stored.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class SectionWatch {
public:
    enum Verdict {
        kNone,            // nothing came within the limit
        kCarried,         // a copy carrying the change came
        kNotKept,         // the keeper refused changes of the section: its storage cannot keep them
        kNotApplied,      // kept, and the program that applies it to the system could not
        kNotAppliedFull,  // the same, as that program's storage is full
    };

    // A section as published on its get topic (the broker callback thread).
    void Arrived(const std::string& topic, const std::string& text);
    // A change object parsed once for the calls below that take it; null when it is no JSON
    // object.
    struct Change;
    using ParsedChange = std::shared_ptr<const Change>;
    static ParsedChange Parsed(const std::string& change);
    // True when the last copy of the topic carries every member of the change object.
    bool Holds(const std::string& topic, const std::string& change) const;
    bool Holds(const std::string& topic, const ParsedChange& change) const;
    // The first member of the change the last copy of the topic lacks or holds otherwise ("" when
    // it carries them all, "*" when there is no copy or no object to compare).
    std::string FirstDifference(const std::string& topic, const std::string& change) const;
    // Registers a wait before the change goes out, so that no answer can slip past; 0 when the
    // change is no JSON object. tag: the broker tag the change goes out under, which the keeper's
    // refusal gives back (0: none, no refusal is taken).
    uint64_t Expect(const std::string& topic, const std::string& change, uint64_t tag = 0);
    // Whether a copy carrying the change came since Expect, or the keeper refused it, within the
    // limit (steady clock). The ticket is spent either way.
    Verdict Wait(uint64_t ticket, int32_t limitMs);
    // The keeper of the section refused the change sent under tag, as it cannot store it (the
    // broker callback thread): the change waiting on that get topic under that tag is refused.
    void NotKept(const std::string& topic, uint64_t tag);
    // From now on a change of that get topic waits, once a copy carries it, for the word of the
    // program that applies the section to the system too (it says it is there).
    void Follow(const std::string& topic);
    // That program's word on the section it handled under tag: kCarried when applied, else
    // kNotAppliedFull or kNotApplied.
    void Word(const std::string& topic, uint64_t tag, Verdict word);
    // Whether the applier's last word on the section was that it could not apply it: a change
    // the copy already carries is then sent again rather than taken as unchanged.
    bool Unapplied(const std::string& topic) const;
    // True when the ticket was still waiting (its done, if any, is not called).
    bool Cancel(uint64_t ticket);

    // The verdict, once: on the broker callback thread as a copy carrying the change or the
    // refusal comes, kNone from Expire.
    using Done = std::function<void(Verdict)>;
    // As Expect, for a change whose verdict goes to done instead of a waiting thread.
    uint64_t ExpectLater(const std::string& topic, const std::string& change, Done done,
                         uint64_t tag = 0);
    uint64_t ExpectLater(const std::string& topic, ParsedChange change, Done done,
                         uint64_t tag = 0);
    // Ends a wait of ExpectLater: done(false) when it was still waiting.
    void Expire(uint64_t ticket);

private:
    struct Waiter {
        std::string topic;
        std::shared_ptr<const Change> change;
        Verdict verdict = kNone;
        Done done;
        uint64_t tag = 0;
        // Followed: the copy carrying the change came, and the applier's word is still owed.
        bool followed = false;
        bool carried = false;
        Verdict word = kNone;
    };
    using WaiterEntry = std::map<uint64_t, Waiter>::iterator;
    // Gives the waiter its verdict: into verdicts when it has a done (and erases it), else for
    // its waiting thread. The next entry.
    WaiterEntry Settle(WaiterEntry entry, Verdict verdict,
                       std::vector<std::pair<Done, Verdict>>& verdicts, bool& any);
    // A copy as it came, parsed at most once, when a change is first compared with it.
    struct Copy {
        std::string text;
        std::shared_ptr<const Change> parsed;
        bool read = false;
    };
    // The copy's object; null when it is none. Under mutex_.
    const Change* Object(Copy& copy) const;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    mutable std::map<std::string, Copy> last_;
    std::map<uint64_t, Waiter> waiters_;
    std::set<std::string> followed_;
    std::set<std::string> unapplied_;
    uint64_t nextTicket_ = 1;
};

// The first member of the change object the section lacks or holds with another value; "" when
// it carries them all, "*" when either text is no JSON object.
std::string SectionDifference(const std::string& section, const std::string& change);
// True when the section text is a JSON object that has every member of the change object with an
// equal value (numbers by value, so 5 and 5.0 agree).
bool SectionCarries(const std::string& section, const std::string& change);
