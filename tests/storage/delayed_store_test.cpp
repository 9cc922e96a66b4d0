// The delayed store the settings records share: a change is written within the delay of the
// first change that waits, however closely further changes follow it.
#include "storage/DelayedStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tests/support/ManualClock.h"

namespace {

using namespace std::chrono_literals;

// Stands in for a record: a change bumps the version in memory, a write copies it to "storage".
struct CountingRecord {
    explicit CountingRecord(ManualClock& clock, uint32_t delayMs)
        : delayed("CountingRecord", delayMs, &CountingRecord::Write, this, clock) {}
    ~CountingRecord() { delayed.Drop(); }

    static void Write(void* owner) {
        auto* self = static_cast<CountingRecord*>(owner);
        self->delayed.Begin();
        self->stored = self->version.load();
        ++self->writes;
        self->delayed.Written(true);
    }
    void Change() {
        ++version;
        delayed.Request();
    }

    std::atomic<int> version{0};
    std::atomic<int> stored{0};
    std::atomic<int> writes{0};
    DelayedStore delayed;
};

// Changes spaced closer than the delay, for longer than several delays: each one is on storage
// within the delay of the first change that was waiting when it came.
TEST(DelayedStoreTest, SteadyChangesAreStoredWithinTheDelayOfTheFirst) {
    const struct {
        const char* name;
        std::chrono::milliseconds spacing;
    } cases[] = {
        {"a change every tenth of the delay", 50ms},
        {"a change every 0.99 of the delay", 495ms},
        {"changes at once", 0ms},
    };
    constexpr uint32_t kDelayMs = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        CountingRecord record(clock, kDelayMs);
        std::chrono::milliseconds sinceFirstUnstored{0};
        int firstUnstored = 0;
        for (int i = 0; i < 40; ++i) {
            const bool waiting = record.stored.load() < record.version.load();
            record.Change();
            if (!waiting) {
                firstUnstored = record.version.load();
                sinceFirstUnstored = 0ms;
            }
            if (c.spacing == 0ms) {
                continue;
            }
            clock.Advance(c.spacing);
            sinceFirstUnstored += c.spacing;
            if (sinceFirstUnstored >= std::chrono::milliseconds(kDelayMs)) {
                ASSERT_GE(record.stored.load(), firstUnstored)
                    << "change " << firstUnstored << " not stored " << sinceFirstUnstored.count()
                    << " ms after it was made";
            }
        }
        clock.Advance(std::chrono::milliseconds(kDelayMs));
        EXPECT_EQ(record.version.load(), record.stored.load());
        // A burst within one delay is still one write.
        if (c.spacing == 0ms) {
            EXPECT_EQ(1, record.writes.load());
        }
    }
}

}  // namespace
