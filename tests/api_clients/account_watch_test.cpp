#include "api/clients/AccountWatch.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Kind = AccountWatch::Kind;

// Messages kept since the watch opened reach the judge in order, until its verdict; what came
// before it opened, or after it closed, never does.
TEST(AccountWatchTest, JudgesKeptMessagesInOrderUntilTheVerdict) {
    AccountWatch watch;
    watch.Put(Kind::kLine, "before");
    watch.Open();
    watch.Put(Kind::kLine, "first");
    watch.Put(Kind::kList, "list");
    watch.Put(Kind::kLine, "verdict");
    watch.Put(Kind::kLine, "after");
    std::vector<std::string> seen;
    EXPECT_TRUE(watch.Wait(10000, [&](Kind kind, const std::string& text) {
        seen.push_back((kind == Kind::kList ? "L:" : "") + text);
        return text == "verdict";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "L:list", "verdict"}));

    watch.Close();
    watch.Put(Kind::kLine, "closed");
    seen.clear();
    EXPECT_FALSE(watch.Wait(0, [&](Kind, const std::string& text) {
        seen.push_back(text);
        return true;
    }));
    EXPECT_TRUE(seen.empty());
}

// Messages that keep arriving and decide nothing do not carry a wait past its limit: it ends while
// they still come. The feeding stops on its own after a while, so that a wait that overruns ends.
TEST(AccountWatchTest, LimitHoldsWhileMessagesKeepArriving) {
    const auto feedingEnds = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto feeding = [&] { return std::chrono::steady_clock::now() < feedingEnds; };
    AccountWatch watch;
    watch.Open();
    // Another message is there each time one is judged.
    watch.Put(Kind::kLine, "noise");
    EXPECT_FALSE(watch.Wait(200, [&](Kind, const std::string&) {
        if (feeding()) {
            watch.Put(Kind::kLine, "noise");
        }
        return false;
    }));
    EXPECT_TRUE(feeding());
}

}  // namespace
