/*
 * Matches settings changes against the section copies that come back from the broker and gives
 * each waiting change one verdict. Expect or ExpectLater registers a waiter under a ticket;
 * Arrived, NotKept and Word then settle it through Settle, in whatever order they come. A waiter
 * with a done is erased and its callback run after the lock is released, while one without stays
 * in the map until Wait collects it. One mutex guards the copies, the waiters and both topic sets,
 * and changes handed in to be waited on are parsed before it is taken.
 */
#include "api/clients/SectionWatch.h"

#include <chrono>
#include <utility>
#include <vector>

#include "api/server/LoopThread.h"
#include "common/runtime/StopSignal.h"

#include "rapidjson/document.h"

namespace {

bool ParseObject(const std::string& text, rapidjson::Document& document) {
    // The iterative parser keeps nesting on its own heap stack, so deeply nested text does not use
    // up the thread's call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return !document.HasParseError() && document.IsObject();
}

// The first member of the change the section lacks or holds otherwise; "" when none.
std::string MissingMember(const rapidjson::Value& section, const rapidjson::Value& change) {
    for (auto member = change.MemberBegin(); member != change.MemberEnd(); ++member) {
        auto found = section.FindMember(member->name);
        // Extra members of the section do not matter: change {"a":1,"b":2} against section
        // {"a":1.0,"b":3,"c":4} passes "a", as numbers compare by value, and returns "b".
        if (found == section.MemberEnd() || !(found->value == member->value)) {
            return std::string(member->name.GetString(), member->name.GetStringLength());
        }
    }
    return "";
}

}  // namespace

// Defined here and only declared in the header, so users of the class need not include RapidJSON.
struct SectionWatch::Change {
    rapidjson::Document document;
};

SectionWatch::ParsedChange SectionWatch::Parsed(const std::string& change) {
    auto parsed = std::make_shared<Change>();
    if (!ParseObject(change, parsed->document)) {
        return nullptr;
    }
    return parsed;
}

std::string SectionDifference(const std::string& section, const std::string& change) {
    rapidjson::Document changeDocument;
    rapidjson::Document sectionDocument;
    if (!ParseObject(change, changeDocument) || !ParseObject(section, sectionDocument)) {
        return "*";
    }
    return MissingMember(sectionDocument, changeDocument);
}

bool SectionCarries(const std::string& section, const std::string& change) {
    return SectionDifference(section, change).empty();
}

const SectionWatch::Change* SectionWatch::Object(Copy& copy) const {
    // A separate flag is needed because a null parsed is also the result for text that is no
    // object; without it such text would be parsed again at every comparison. The method is const
    // yet fills the copy in, which works because last_ is mutable.
    if (!copy.read) {
        copy.parsed = Parsed(copy.text);
        copy.read = true;
    }
    return copy.parsed.get();
}

// The caller holds mutex_ and must go on from the returned entry, since the one passed in may be
// gone. It must also run verdicts and, when any is set, notify arrived_, both after unlocking.
SectionWatch::WaiterEntry SectionWatch::Settle(WaiterEntry entry, Verdict verdict,
                                               std::vector<std::pair<Done, Verdict>>& verdicts,
                                               bool& any) {
    Waiter& waiter = entry->second;
    if (waiter.done) {
        verdicts.emplace_back(std::move(waiter.done), verdict);
        return waiters_.erase(entry);
    }
    waiter.verdict = verdict;
    any = true;
    return ++entry;
}

void SectionWatch::Arrived(const std::string& topic, const std::string& text) {
    bool any = false;
    std::vector<std::pair<Done, Verdict>> verdicts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Copy& copy = last_[topic];
        // The new text replaces the old one even when it is no JSON object; Holds then answers
        // false until a usable copy comes.
        copy = Copy{text, nullptr, false};
        // Parsed once for all the changes waiting on it, and only when one does; kept for the
        // next change compared with it.
        auto carries = [&](const Change& change) {
            const Change* section = Object(copy);
            return section != nullptr && MissingMember(section->document, change.document).empty();
        };
        for (auto entry = waiters_.begin(); entry != waiters_.end();) {
            Waiter& waiter = entry->second;
            // The cheap tests come first, so the copy is parsed only if a waiter of this topic is
            // still open. A waiter already marked carried is passed over: a later copy with other
            // values does not take the mark back.
            if (waiter.verdict != kNone || waiter.carried || waiter.topic != topic ||
                !carries(*waiter.change)) {
                ++entry;
            } else if (waiter.followed && waiter.word == kNone) {
                // Kept; the system is not yet said to follow it.
                waiter.carried = true;
                ++entry;
            } else {
                // For a followed waiter the word here is kCarried, as Word settles a failure at
                // once and stores only a success that came ahead of the copy.
                entry = Settle(entry, waiter.followed ? waiter.word : kCarried, verdicts, any);
            }
        }
    }
    // Woken outside the lock, a waiter does not go straight back to sleep on it.
    if (any) {
        arrived_.notify_all();
    }
    // The callbacks run without mutex_, so a done may call back into this object; a std::mutex
    // cannot be locked again by the thread that holds it.
    for (auto& verdict : verdicts) {
        verdict.first(verdict.second);
    }
}

void SectionWatch::NotKept(const std::string& topic, uint64_t tag) {
    // Untagged waiters are stored with tag 0, so letting 0 through would refuse all of them on the
    // topic.
    if (tag == 0) {
        return;
    }
    bool any = false;
    std::vector<std::pair<Done, Verdict>> verdicts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto entry = waiters_.begin(); entry != waiters_.end();) {
            Waiter& waiter = entry->second;
            if (waiter.verdict != kNone || waiter.topic != topic || waiter.tag != tag) {
                ++entry;
            } else {
                entry = Settle(entry, kNotKept, verdicts, any);
            }
        }
    }
    if (any) {
        arrived_.notify_all();
    }
    for (auto& verdict : verdicts) {
        verdict.first(verdict.second);
    }
}

void SectionWatch::Follow(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read when a change is registered, so waiters already in the map keep the rule they started
    // with.
    followed_.insert(topic);
}

bool SectionWatch::Unapplied(const std::string& topic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unapplied_.count(topic) != 0;
}

void SectionWatch::Word(const std::string& topic, uint64_t tag, Verdict word) {
    if (word == kNone) {
        return;
    }
    bool any = false;
    std::vector<std::pair<Done, Verdict>> verdicts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the tag is looked at: a word without a tag settles no waiter but still
        // changes what Unapplied answers.
        if (word == kCarried) {
            unapplied_.erase(topic);
        } else {
            unapplied_.insert(topic);
        }
        if (tag == 0) {
            return;
        }
        for (auto entry = waiters_.begin(); entry != waiters_.end();) {
            Waiter& waiter = entry->second;
            if (waiter.verdict != kNone || !waiter.followed || waiter.topic != topic ||
                waiter.tag != tag) {
                ++entry;
            } else if (waiter.carried || word != kCarried) {
                // A failure settles it at once: the applier only acts on a copy that was kept.
                entry = Settle(entry, word, verdicts, any);
            } else {
                // The applier was quicker than the copy: the success is remembered, and Arrived
                // settles the waiter when the copy carrying the change comes.
                waiter.word = word;
                ++entry;
            }
        }
    }
    if (any) {
        arrived_.notify_all();
    }
    for (auto& verdict : verdicts) {
        verdict.first(verdict.second);
    }
}

bool SectionWatch::Holds(const std::string& topic, const std::string& change) const {
    return Holds(topic, Parsed(change));
}

bool SectionWatch::Holds(const std::string& topic, const ParsedChange& change) const {
    if (!change) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = last_.find(topic);
    if (found == last_.end()) {
        return false;
    }
    const Change* section = Object(found->second);
    return section != nullptr && MissingMember(section->document, change->document).empty();
}

std::string SectionWatch::FirstDifference(const std::string& topic,
                                          const std::string& change) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = last_.find(topic);
    return found == last_.end() ? "*" : SectionDifference(found->second.text, change);
}

uint64_t SectionWatch::Expect(const std::string& topic, const std::string& change, uint64_t tag) {
    std::shared_ptr<const Change> parsed = Parsed(change);
    if (!parsed) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Tickets start at 1, which leaves 0 free to mean that nothing was registered.
    const uint64_t ticket = nextTicket_++;
    Waiter& waiter = waiters_[ticket];
    waiter = Waiter{topic, std::move(parsed), kNone, nullptr, tag};
    // Without a tag the applier's word could not be matched to this waiter, so it is settled by
    // the copy alone.
    waiter.followed = tag != 0 && followed_.count(topic) != 0;
    return ticket;
}

SectionWatch::Verdict SectionWatch::Wait(uint64_t ticket, int32_t limitMs) {
    if (LoopThread::RefusesWait("a section's verdict")) {
        // The ticket is spent here too, otherwise its waiter would stay in the map with nobody to
        // collect it.
        Cancel(ticket);
        return kNone;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const StopSignal::Watch watch(mutex_, arrived_);
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = waiters_.find(ticket);
    if (found == waiters_.end()) {
        return kNone;
    }
    // The condition is tested before sleeping, so a verdict that came between Expect and Wait
    // returns at once. The iterator survives the unlocked time because Settle does not erase a
    // waiter without a done, and changes to other map entries leave it valid.
    arrived_.wait_until(lock, deadline,
                        [&] { return found->second.verdict != kNone || StopSignal::BreaksWait(); });
    const Verdict verdict = found->second.verdict;
    waiters_.erase(found);
    return verdict;
}

bool SectionWatch::Cancel(uint64_t ticket) {
    // Declared ahead of the lock guard because locals are destroyed in reverse order.
    Done dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = waiters_.find(ticket);
    if (found == waiters_.end()) {
        return false;
    }
    // Destroyed after the lock: what it holds may take locks of its own as it goes.
    dropped = std::move(found->second.done);
    waiters_.erase(found);
    return true;
}

uint64_t SectionWatch::ExpectLater(const std::string& topic, const std::string& change, Done done,
                                   uint64_t tag) {
    return ExpectLater(topic, Parsed(change), std::move(done), tag);
}

uint64_t SectionWatch::ExpectLater(const std::string& topic, ParsedChange change, Done done,
                                   uint64_t tag) {
    if (!change) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    Waiter& waiter = waiters_[ticket];
    waiter = Waiter{topic, std::move(change), kNone, std::move(done), tag};
    waiter.followed = tag != 0 && followed_.count(topic) != 0;
    return ticket;
}

void SectionWatch::Expire(uint64_t ticket) {
    Done done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = waiters_.find(ticket);
        if (found == waiters_.end()) {
            return;
        }
        // Whichever of Expire and a settling call takes the entry first under the lock gets the
        // done; the other finds no ticket, so it runs once.
        done = std::move(found->second.done);
        waiters_.erase(found);
    }
    if (done) {
        done(kNone);
    }
}
