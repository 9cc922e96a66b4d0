/*
 * Decides for each request how long its answer is held and whether it gets its own audit lines.
 * Attempt and Unauthenticated both go through Count, which under the mutex forgets stale
 * addresses, finds the address in the table for its kind, and passes it to Note, or to Overflow
 * when the anonymous table has no room. Summary lines are only collected under the lock and
 * written after it. Each table pairs a list ordered by last refusal with an index of iterators
 * into it, and the two must change together.
 */
#include "api/server/LoginThrottle.h"

#include <algorithm>
#include <limits>

#include "log/Log.h"

// overflow_ belongs to neither table; its address is only the text that its summary line shows.
LoginThrottle::LoginThrottle(TimerClock& clock) : clock_(clock) {
    overflow_.address = "other addresses";
    overflow_.anonymous = true;
}

LoginThrottle::~LoginThrottle() {
    std::vector<std::string> lines;
    for (Table* table : {&guessers_, &anonymous_}) {
        for (Entry& entry : table->entries) {
            Owe(entry, lines);
        }
    }
    Owe(overflow_, lines);
    LogLines(lines.data(), lines.size());
}

// Holds are worked out on each call, so the new number also applies to addresses already counted.
void LoginThrottle::SetFreeRefusals(uint32_t refusals) {
    std::lock_guard<std::mutex> guard(mutex_);
    freeRefusals_ = refusals;
}

// Reads freeRefusals_, so callers hold mutex_. With 5 free refusals, 5 give 500 ms, 6 give 1000,
// 10 give 16000, and 11 would give 32000 but are capped at 30000.
uint32_t LoginThrottle::HoldMsAfter(uint32_t refusals) const {
    if (refusals < freeRefusals_) {
        return 0;
    }
    const uint32_t doublings = refusals - freeRefusals_;
    // Past this many doublings the cap holds anyway; a larger shift would overflow.
    if (doublings >= 16) {
        return static_cast<uint32_t>(kMaxHold.count());
    }
    const int64_t hold = kFirstHold.count() << doublings;
    return static_cast<uint32_t>(std::min<int64_t>(hold, kMaxHold.count()));
}

// Queues the summary and restarts its count, but leaves refusals alone, so reporting never
// shortens a hold.
void LoginThrottle::Owe(Entry& entry, std::vector<std::string>& lines) {
    if (entry.unreported == 0) {
        return;
    }
    const auto span =
        std::chrono::duration_cast<std::chrono::seconds>(entry.lastRefusal - entry.firstUnreported);
    lines.push_back(FormatLogLine(
        "[N] Authentication, interface: %s, username: %s, failed logins from %s: %u in %u s", "Api",
        entry.user.c_str(), entry.address.c_str(), entry.unreported,
        static_cast<unsigned>(span.count())));
    entry.unreported = 0;
}

void LoginThrottle::Drop(Table& table, Entries::iterator entry, std::vector<std::string>& lines) {
    Owe(*entry, lines);
    // The index goes first, because its key is read from the list entry that the next line
    // destroys.
    table.byAddress.erase(entry->address);
    table.entries.erase(entry);
}

void LoginThrottle::Forget(TimePoint now, std::vector<std::string>& lines) {
    for (Table* table : {&guessers_, &anonymous_}) {
        // The front holds the oldest refusal, so the loop can stop at the first entry still young
        // enough.
        while (!table->entries.empty() &&
               now - table->entries.front().lastRefusal >= kForgetAfter) {
            Drop(*table, table->entries.begin(), lines);
        }
    }
    if (overflow_.refusals > 0 && now - overflow_.lastRefusal >= kForgetAfter) {
        Owe(overflow_, lines);
        overflow_.refusals = 0;
    }
}

void LoginThrottle::Overflow(TimePoint now, Verdict& verdict, std::vector<std::string>& lines) {
    verdict.audit = false;
    ++overflow_.refusals;
    overflow_.lastRefusal = now;
    // The first refusal since the last summary starts the span that the next one reports.
    if (overflow_.unreported++ == 0) {
        overflow_.firstUnreported = now;
    }
    if (now - overflow_.firstUnreported >= kReportEvery) {
        Owe(overflow_, lines);
    }
}

uint32_t LoginThrottle::HoldMsFor(const std::string& address) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = guessers_.byAddress.find(address);
    // Nothing is removed here, so an entry past its time may still be in the table and has to be
    // ruled out by its age.
    if (found == guessers_.byAddress.end() ||
        clock_.Now() - found->second->lastRefusal >= kForgetAfter) {
        return 0;
    }
    return HoldMsAfter(found->second->refusals);
}

LoginThrottle::Verdict LoginThrottle::Attempt(const std::string& address, const std::string& user,
                                              bool admitted) {
    return Count(address, user, false, admitted);
}

LoginThrottle::Verdict LoginThrottle::Unauthenticated(const std::string& address) {
    return Count(address, "", true, false);
}

LoginThrottle::Verdict LoginThrottle::Count(const std::string& address, const std::string& user,
                                            bool anonymous, bool admitted) {
    Verdict verdict;
    // Written after the lock is let go: a log hook may be slow.
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Read under the lock, so that entries join the end of the list in time order.
        const TimePoint now = clock_.Now();
        Forget(now, lines);
        Table& table = anonymous ? anonymous_ : guessers_;
        // Looked up only after Forget, which may erase the very entry this would point to.
        const auto found = table.byAddress.find(address);
        if (anonymous && found == table.byAddress.end() && table.entries.size() >= kMaxAddresses) {
            // Never at a guesser's cost, nor at that of the addresses counted before it.
            Overflow(now, verdict, lines);
        } else {
            Note(table, found, now, address, user, anonymous, admitted, verdict, lines);
        }
    }
    LogLines(lines.data(), lines.size());
    return verdict;
}

void LoginThrottle::Note(Table& table, Index::iterator found, TimePoint now,
                         const std::string& address, const std::string& user, bool anonymous,
                         bool admitted, Verdict& verdict, std::vector<std::string>& lines) {
    // The count before this request sets the hold: with 5 free refusals the first five attempts
    // aren't held, and the sixth waits 500 ms and, if refused, is summed up.
    const uint32_t refusals = found == table.byAddress.end() ? 0 : found->second->refusals;
    verdict.holdMs = HoldMsAfter(refusals);
    // Past the same count, requests without credentials are summed up as refusals are; they
    // are never held, since a browser asks without them first.
    const bool summed = verdict.holdMs > 0;
    if (anonymous) {
        verdict.holdMs = 0;
    }
    if (admitted) {
        // Dropping the entry clears the count for later attempts, while the hold already in the
        // verdict still applies to this one.
        if (found != table.byAddress.end()) {
            Drop(table, found->second, lines);
        }
    } else {
        Entries::iterator entry;
        if (found == table.byAddress.end()) {
            // Only guessers get here with a full table, since Count sends new anonymous addresses
            // to Overflow.
            if (table.entries.size() >= kMaxAddresses) {
                Drop(table, table.entries.begin(), lines);
            }
            entry = table.entries.insert(table.entries.end(), Entry{});
            entry->address = address;
            entry->anonymous = anonymous;
            table.byAddress.emplace(address, entry);
        } else {
            entry = found->second;
            // Moves the node to the end without copying it, which keeps the list in order and the
            // iterator in byAddress valid.
            table.entries.splice(table.entries.end(), table.entries, entry);
        }
        entry->user = user;
        // Stops at the maximum, since wrapping to 0 would lift the hold.
        if (entry->refusals < std::numeric_limits<uint32_t>::max()) {
            ++entry->refusals;
        }
        entry->lastRefusal = now;
        if (summed) {
            verdict.audit = false;
            if (entry->unreported++ == 0) {
                entry->firstUnreported = now;
            }
            // No timer drives this: a refusal arriving a minute or more after the first unreported
            // one writes the line; otherwise Drop or the destructor does.
            if (now - entry->firstUnreported >= kReportEvery) {
                Owe(*entry, lines);
            }
        }
    }
}

size_t LoginThrottle::Tracked() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return guessers_.entries.size() + anonymous_.entries.size();
}
