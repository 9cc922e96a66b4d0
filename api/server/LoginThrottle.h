// Refused logins counted per client address: past a few, every answer to credentials from that
// address is held back, twice as long with each further refusal, and their audit lines give way
// to one summary line a minute. Requests without credentials are counted and summed up in a table
// of their own, never held, so that they never push a guesser's count out; past that table's size
// they share one summary line. A quiet minute or an admitted login forgets the address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/runtime/TimerClock.h"

class LoginThrottle {
public:
    // Refusals an address makes before its answers are held.
    static constexpr uint32_t kFreeRefusals = 5;
    static constexpr std::chrono::milliseconds kFirstHold{500};
    static constexpr std::chrono::milliseconds kMaxHold{30000};
    // A refusal older than this no longer counts: the address is forgotten.
    static constexpr std::chrono::seconds kForgetAfter{60};
    // How often a slowed address writes its summary line.
    static constexpr std::chrono::seconds kReportEvery{60};
    // Past this the address refused longest ago is dropped; as many addresses without credentials
    // are counted apart, and those past them together.
    static constexpr size_t kMaxAddresses = 1024;

    struct Verdict {
        // How long the answer to this attempt waits.
        uint32_t holdMs = 0;
        // False when the attempt goes into its address's summary line instead of its own lines.
        bool audit = true;
    };

    explicit LoginThrottle(TimerClock& clock = TimerClock::Steady());
    // Refusals an address makes before its answers are held, in place of kFreeRefusals.
    void SetFreeRefusals(uint32_t refusals);
    // Writes the summary lines still owed.
    ~LoginThrottle();
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // One request that carried credentials, and whether they were admitted. The hold comes from
    // the refusals before it, so an admitted login from a slowed address waits as a refused one
    // does (a quick answer would tell the guess was right).
    Verdict Attempt(const std::string& address, const std::string& user, bool admitted);
    // One request without credentials: never held, but past as many as an address refuses freely
    // its audit lines go into that address's own summary line (username empty), apart from its
    // refused logins.
    Verdict Unauthenticated(const std::string& address);
    // The hold an attempt from the address would get now, counting nothing: for a request judged
    // from its head, whose body must not be taken sooner than a refusal would be answered.
    uint32_t HoldMsFor(const std::string& address) const;
    // Addresses with refusals on record.
    size_t Tracked() const;

private:
    using TimePoint = TimerClock::TimePoint;
    struct Entry {
        std::string address;
        std::string user;  // the last one refused
        // Counts requests without credentials instead of refused logins.
        bool anonymous = false;
        uint32_t refusals = 0;
        TimePoint lastRefusal;
        // Refusals not audited one by one since the last summary line.
        uint32_t unreported = 0;
        TimePoint firstUnreported;
    };
    using Entries = std::list<Entry>;
    using Index = std::unordered_map<std::string, Entries::iterator>;
    struct Table {
        // Oldest refusal first: forgetting and dropping both take from the front.
        Entries entries;
        Index byAddress;
    };

    uint32_t HoldMsAfter(uint32_t refusals) const;
    Verdict Count(const std::string& address, const std::string& user, bool anonymous,
                  bool admitted);
    static void Owe(Entry& entry, std::vector<std::string>& lines);
    static void Drop(Table& table, Entries::iterator entry, std::vector<std::string>& lines);
    void Forget(TimePoint now, std::vector<std::string>& lines);
    // One request counted in its table (found: its entry there, or the table's end).
    void Note(Table& table, Index::iterator found, TimePoint now, const std::string& address,
              const std::string& user, bool anonymous, bool admitted, Verdict& verdict,
              std::vector<std::string>& lines);
    // One more request without credentials from an address that found no room.
    void Overflow(TimePoint now, Verdict& verdict, std::vector<std::string>& lines);

    TimerClock& clock_;
    mutable std::mutex mutex_;
    uint32_t freeRefusals_ = kFreeRefusals;
    Table guessers_;
    Table anonymous_;
    Entry overflow_;
};
