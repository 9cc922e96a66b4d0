// Refused logins per address: the holds they earn, what forgets them, the summary lines that
// replace their audit lines, the cap on addresses kept, and the count under many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/server/LoginThrottle.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace {

using std::chrono::seconds;

std::string Summary(const std::string& user, const std::string& address, unsigned count,
                    unsigned span) {
    return "[N] Authentication, interface: Api, username: " + user + ", failed logins from " +
           address + ": " + std::to_string(count) + " in " + std::to_string(span) + " s";
}

class LoginThrottleTest : public ::testing::Test {
protected:
    LoginThrottle::Verdict Refuse(const std::string& address, const std::string& user = "admin") {
        return throttle_->Attempt(address, user, false);
    }
    LoginThrottle::Verdict Admit(const std::string& address) {
        return throttle_->Attempt(address, "admin", true);
    }
    // Refusals that are still free of any hold.
    void RefuseFreely(const std::string& address, uint32_t count = 5) {
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(Refuse(address).holdMs, 0u) << address << " refusal " << i + 1;
        }
    }

    LogCapture log_;
    ManualClock clock_;
    std::unique_ptr<LoginThrottle> throttle_ = std::make_unique<LoginThrottle>(clock_);
};

TEST_F(LoginThrottleTest, HoldDoublesPerRefusalUpToTheCap) {
    // The hold of the nth refusal in a row, from one address, with no time passing.
    struct Case {
        int attempt;
        uint32_t holdMs;
        bool audit;
    };
    const Case cases[] = {{1, 0, true},       {2, 0, true},       {3, 0, true},
                          {4, 0, true},       {5, 0, true},       {6, 500, false},
                          {7, 1000, false},   {8, 2000, false},   {9, 4000, false},
                          {10, 8000, false},  {11, 16000, false}, {12, 30000, false},
                          {13, 30000, false}, {40, 30000, false}, {200, 30000, false}};
    int attempt = 0;
    for (const Case& c : cases) {
        LoginThrottle::Verdict verdict;
        while (attempt < c.attempt) {
            verdict = Refuse("192.0.2.1");
            ++attempt;
        }
        EXPECT_EQ(verdict.holdMs, c.holdMs) << "refusal " << c.attempt;
        EXPECT_EQ(verdict.audit, c.audit) << "refusal " << c.attempt;
    }

    // Right credentials from the slowed address wait as long as a wrong guess would, then clear it.
    LoginThrottle::Verdict admitted = Admit("192.0.2.1");
    EXPECT_EQ(admitted.holdMs, 30000u);
    EXPECT_TRUE(admitted.audit);
    EXPECT_EQ(throttle_->Tracked(), 0u);
    RefuseFreely("192.0.2.1");
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 500u);
}

TEST_F(LoginThrottleTest, AddressesAreCountedApart) {
    RefuseFreely("192.0.2.1");
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 500u);

    const LoginThrottle::Verdict other = Refuse("192.0.2.2");
    EXPECT_EQ(other.holdMs, 0u);
    EXPECT_TRUE(other.audit);
    EXPECT_EQ(Admit("192.0.2.3").holdMs, 0u);
    // An admission elsewhere forgets nothing here.
    EXPECT_EQ(Admit("192.0.2.2").holdMs, 0u);
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 1000u);

    // An unknown address is one more address, neither exempt nor shared with the others.
    RefuseFreely("");
    EXPECT_EQ(Refuse("").holdMs, 500u);
    EXPECT_EQ(Refuse("192.0.2.2").holdMs, 0u);
}

TEST_F(LoginThrottleTest, AQuietMinuteForgetsTheAddress) {
    struct Case {
        const char* address;
        seconds gap;  // between refusals
        uint32_t sixthHoldMs;
    };
    // A slow guesser keeps its count while each refusal comes within the minute.
    for (const Case& c :
         {Case{"198.51.100.1", seconds(59), 500}, Case{"198.51.100.2", seconds(60), 0}}) {
        RefuseFreely(c.address);
        clock_.Advance(c.gap);
        EXPECT_EQ(Refuse(c.address).holdMs, c.sixthHoldMs) << c.address;
        clock_.Advance(seconds(60));
    }
    // Every gap of 59 s still counts: the sixth refusal came 5 * 59 s after the first.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Refuse("198.51.100.3").holdMs, 0u);
        clock_.Advance(seconds(59));
    }
    EXPECT_EQ(Refuse("198.51.100.3").holdMs, 500u);
    EXPECT_EQ(throttle_->Tracked(), 1u);
    clock_.Advance(seconds(60));
    EXPECT_EQ(Admit("198.51.100.9").holdMs, 0u);
    EXPECT_EQ(throttle_->Tracked(), 0u);
}

TEST_F(LoginThrottleTest, SlowedRefusalsGoIntoOneLineAMinute) {
    const std::string kGuesser = "198.51.100.7";
    RefuseFreely(kGuesser);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(Refuse(kGuesser).audit);
        clock_.Advance(seconds(10));
    }
    EXPECT_TRUE(log_.Lines().empty());
    // The refusal that closes the minute writes it, itself counted.
    EXPECT_FALSE(Refuse(kGuesser).audit);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{Summary("admin", kGuesser, 7, 60)});

    // The next minute starts with the next refusal and names the user refused last.
    log_.Clear();
    clock_.Advance(seconds(10));
    Refuse(kGuesser, "root");
    clock_.Advance(seconds(10));
    Refuse(kGuesser, "root");
    EXPECT_TRUE(log_.Lines().empty());
    // Forgotten after a quiet minute, the rest is written when anyone is next counted.
    clock_.Advance(seconds(60));
    EXPECT_TRUE(Refuse("203.0.113.9").audit);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{Summary("root", kGuesser, 2, 10)});
    EXPECT_EQ(throttle_->Tracked(), 1u);
}

TEST_F(LoginThrottleTest, AdmissionAndTeardownWriteWhatIsOwed) {
    RefuseFreely("192.0.2.1");
    for (int i = 0; i < 3; ++i) {
        Refuse("192.0.2.1");
        clock_.Advance(seconds(1));
    }
    EXPECT_EQ(Admit("192.0.2.1").holdMs, 4000u);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{Summary("admin", "192.0.2.1", 3, 2)});

    log_.Clear();
    RefuseFreely("192.0.2.2");
    Refuse("192.0.2.2", "guest");
    RefuseFreely("192.0.2.3", 4);  // owes nothing: none of them went unaudited
    throttle_.reset();
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{Summary("guest", "192.0.2.2", 1, 0)});
}

// Requests without credentials are no login attempts: never held, but a flood of them from one
// address writes one summary line (without a username) instead of two audit lines each, counted
// apart from the address's refused logins.
TEST_F(LoginThrottleTest, RequestsWithoutCredentialsAreSummedUpApartAndNeverHeld) {
    const std::string kFlooder = "198.51.100.20";
    for (int i = 0; i < 5; ++i) {
        const LoginThrottle::Verdict verdict = throttle_->Unauthenticated(kFlooder);
        EXPECT_EQ(verdict.holdMs, 0u) << i;
        EXPECT_TRUE(verdict.audit) << i;
    }
    for (int i = 0; i < 1000; ++i) {
        const LoginThrottle::Verdict verdict = throttle_->Unauthenticated(kFlooder);
        ASSERT_EQ(verdict.holdMs, 0u) << i;
        ASSERT_FALSE(verdict.audit) << i;
    }
    // Neither slows nor hides the address's logins, nor another address's requests.
    EXPECT_EQ(throttle_->HoldMsFor(kFlooder), 0u);
    RefuseFreely(kFlooder);
    EXPECT_TRUE(throttle_->Unauthenticated("198.51.100.21").audit);
    clock_.Advance(seconds(30));
    // An admitted login ends the slowing of its refusals; the flood's count goes on.
    EXPECT_EQ(Admit(kFlooder).holdMs, 500u);
    EXPECT_FALSE(throttle_->Unauthenticated(kFlooder).audit);
    EXPECT_TRUE(log_.Lines().empty());
    clock_.Advance(seconds(30));
    EXPECT_FALSE(throttle_->Unauthenticated(kFlooder).audit);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{Summary("", kFlooder, 1002, 60)});
}

TEST_F(LoginThrottleTest, TheAddressRefusedLongestAgoMakesRoom) {
    const size_t kMax = LoginThrottle::kMaxAddresses;
    EXPECT_EQ(kMax, 1024u);
    auto address = [](size_t i) {
        return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    };

    RefuseFreely("192.0.2.1");
    Refuse("192.0.2.1");  // slowed, one refusal owed
    RefuseFreely(address(0));
    for (size_t i = 1; i < kMax - 1; ++i) {
        Refuse(address(i));
    }
    EXPECT_EQ(throttle_->Tracked(), kMax);
    // Refused again, the guesser is the newest; the next stranger pushes out address(0).
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 1000u);
    Refuse(address(kMax - 1));
    EXPECT_EQ(throttle_->Tracked(), kMax);
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 2000u);
    // Its five refusals are gone with it, or this one would be held.
    EXPECT_EQ(Refuse(address(0)).holdMs, 0u);

    // Enough strangers push the guesser out too, and what it owed is written then.
    EXPECT_TRUE(log_.Lines().empty());
    for (size_t i = kMax; i < 2 * kMax; ++i) {
        Refuse(address(i));
    }
    EXPECT_EQ(throttle_->Tracked(), kMax);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{Summary("admin", "192.0.2.1", 3, 0)});
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 0u);
}

// Requests without credentials from ever new addresses never push a guesser's count out: they
// have a table of their own, and past it they are summed up together.
TEST_F(LoginThrottleTest, AnonymousAddressesNeverPushAGuesserOut) {
    const size_t kMax = LoginThrottle::kMaxAddresses;
    RefuseFreely("192.0.2.1");
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 500u);
    size_t audited = 0;
    for (size_t i = 0; i < 3 * kMax; ++i) {
        const std::string address =
            "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        audited += throttle_->Unauthenticated(address).audit ? 1 : 0;
    }
    EXPECT_EQ(audited, kMax);
    EXPECT_EQ(Refuse("192.0.2.1").holdMs, 1000u);
    EXPECT_TRUE(log_.Lines().empty());
    throttle_.reset();
    const std::vector<std::string> lines = log_.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Summary("", "other addresses", static_cast<unsigned>(2 * kMax), 0)),
              lines.end());
}

TEST_F(LoginThrottleTest, ManyThreadsLoseNoRefusal) {
    // The server loop and the workers count at once; every refusal must land exactly once.
    const int kThreads = 8;
    const int kEach = 200;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    std::vector<int> audited(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &audited] {
            const std::string own = "10.1.0." + std::to_string(t);
            for (int i = 0; i < kEach; ++i) {
                audited[t] += throttle_->Attempt("10.9.9.9", "admin", false).audit ? 1 : 0;
                throttle_->Attempt(own, "admin", false);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int shared = 0;
    for (int count : audited) {
        shared += count;
    }
    EXPECT_EQ(shared, 5);
    throttle_.reset();
    const std::vector<std::string> lines = log_.Lines();
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads) + 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Summary("admin", "10.9.9.9", kThreads * kEach - 5, 0)),
              lines.end());
    for (int t = 0; t < kThreads; ++t) {
        const std::string own = "10.1.0." + std::to_string(t);
        EXPECT_NE(std::find(lines.begin(), lines.end(), Summary("admin", own, kEach - 5, 0)),
                  lines.end())
            << own;
    }
}

}  // namespace
