// The reply slot and event flag that carry broker answers to the thread that asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "api/clients/ReplySlot.h"

namespace {

using namespace std::chrono_literals;

// A slot holds one text: Put empties the string it is given and replaces a text not yet taken, and
// Wait takes the text out. An empty result means that the time ran out, which is why the last wait
// must last its full 50 ms.
TEST(ReplySlotTest, LatestTextWinsAndIsTakenOnce) {
    ReplySlot slot;
    std::string first = "first";
    slot.Put(first);
    EXPECT_TRUE(first.empty());
    slot.Put(std::string("second"));
    EXPECT_EQ(slot.Wait(0), "second");
    EXPECT_EQ(slot.Wait(0), "");

    slot.Put(std::string("stale"));
    slot.Clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(slot.Wait(50), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(ReplySlotTest, WaiterWakesForATextNotForAnEmptyOne) {
    ReplySlot slot;
    std::thread answer([&slot] {
        std::this_thread::sleep_for(20ms);
        slot.Put(std::string());
        std::this_thread::sleep_for(20ms);
        slot.Put(std::string("answer"));
    });
    // The empty text comes after about 20 ms and must not end this wait; the answer follows about
    // 20 ms later, far inside the 5000 ms limit.
    EXPECT_EQ(slot.Wait(5000), "answer");
    answer.join();
}

TEST(ReplySlotTest, OneTextGoesToOneOfTwoWaiters) {
    ReplySlot slot;
    std::atomic<int> got{0};
    auto wait = [&] {
        if (!slot.Wait(300).empty()) {
            ++got;
        }
    };
    std::thread a(wait), b(wait);
    std::this_thread::sleep_for(50ms);
    // Put after 50 ms, when both threads should be waiting. One takes the text, and the other runs
    // out its 300 ms and adds nothing to the count.
    slot.Put(std::string("one"));
    a.join();
    b.join();
    EXPECT_EQ(got.load(), 1);
}

TEST(EventFlagTest, SetTwiceCountsOnce) {
    EventFlag flag;
    EXPECT_FALSE(flag.Wait(0));
    flag.Set();
    flag.Set();
    EXPECT_TRUE(flag.Wait(0));
    // The first wait used up both sets, so this one times out: the flag remembers that it was set,
    // not how often.
    EXPECT_FALSE(flag.Wait(20));
    flag.Set();
    flag.Reset();
    // Reset drops a set that nobody has waited for yet.
    EXPECT_FALSE(flag.Wait(0));
    std::thread later([&flag] {
        std::this_thread::sleep_for(20ms);
        flag.Set();
    });
    EXPECT_TRUE(flag.Wait(5000));
    later.join();
}

}  // namespace
