#include "api/server/LoginThrottle.h"

#include <algorithm>
#include <limits>

#include "log/Log.h"

LoginThrottle::LoginThrottle(TimerClock& clock) : clock_(clock) {}

LoginThrottle::~LoginThrottle() {
    std::vector<std::string> lines;
    for (Entry& entry : entries_) {
        Owe(entry, lines);
    }
    LogLines(lines.data(), lines.size());
}

void LoginThrottle::SetFreeRefusals(uint32_t refusals) {
    std::lock_guard<std::mutex> guard(mutex_);
    freeRefusals_ = refusals;
}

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

std::string LoginThrottle::KeyOf(const std::string& address, bool anonymous) {
    // No address text begins with a NUL.
    return anonymous ? std::string(1, '\0') + address : address;
}

void LoginThrottle::Drop(Entries::iterator entry, std::vector<std::string>& lines) {
    Owe(*entry, lines);
    byAddress_.erase(KeyOf(entry->address, entry->anonymous));
    entries_.erase(entry);
}

uint32_t LoginThrottle::HoldMsFor(const std::string& address) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = byAddress_.find(address);
    if (found == byAddress_.end() || clock_.Now() - found->second->lastRefusal >= kForgetAfter) {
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
        const TimePoint now = clock_.Now();
        while (!entries_.empty() && now - entries_.front().lastRefusal >= kForgetAfter) {
            Drop(entries_.begin(), lines);
        }
        const std::string key = KeyOf(address, anonymous);
        auto found = byAddress_.find(key);
        const uint32_t refusals = found == byAddress_.end() ? 0 : found->second->refusals;
        verdict.holdMs = HoldMsAfter(refusals);
        // Past the same count, requests without credentials are summed up as refusals are; they
        // are never held, since a browser asks without them first.
        const bool summed = verdict.holdMs > 0;
        if (anonymous) {
            verdict.holdMs = 0;
        }
        if (admitted) {
            if (found != byAddress_.end()) {
                Drop(found->second, lines);
            }
        } else {
            Entries::iterator entry;
            if (found == byAddress_.end()) {
                if (entries_.size() >= kMaxAddresses) {
                    Drop(entries_.begin(), lines);
                }
                entry = entries_.insert(entries_.end(), Entry{});
                entry->address = address;
                entry->anonymous = anonymous;
                byAddress_.emplace(key, entry);
            } else {
                entry = found->second;
                entries_.splice(entries_.end(), entries_, entry);
            }
            entry->user = user;
            if (entry->refusals < std::numeric_limits<uint32_t>::max()) {
                ++entry->refusals;
            }
            entry->lastRefusal = now;
            if (summed) {
                verdict.audit = false;
                if (entry->unreported++ == 0) {
                    entry->firstUnreported = now;
                }
                if (now - entry->firstUnreported >= kReportEvery) {
                    Owe(*entry, lines);
                }
            }
        }
    }
    LogLines(lines.data(), lines.size());
    return verdict;
}

size_t LoginThrottle::Tracked() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.size();
}
