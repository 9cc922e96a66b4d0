// Building an older layout's model when memory runs out at each allocation in turn: the failure
// reaches the caller and everything built so far is freed (the sanitizer's leak check at exit
// fails the program otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/intercom_versions/OlderLayouts.h"

namespace {
// Allocations left before one fails; negative: none fails.
std::atomic<long> gAllocationsLeft{-1};
}  // namespace

// None of the three is inlined: the compiler would see malloc() and free() meet new and delete.
__attribute__((noinline)) void* operator new(size_t size) {
    if (gAllocationsLeft.load() >= 0 && gAllocationsLeft.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
__attribute__((noinline)) void operator delete(void* memory) noexcept {
    std::free(memory);
}
__attribute__((noinline)) void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

using namespace older_layouts;

namespace {

// Runs step with the n-th allocation failing, n = 0, 1, ... until it runs through; returns how
// many runs failed.
template <class Step>
int FailEachAllocation(Step step) {
    int failures = 0;
    for (long n = 0;; ++n) {
        bool failed = false;
        gAllocationsLeft = n;
        try {
            step();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        gAllocationsLeft = -1;
        if (!failed) {
            return failures;
        }
        ++failures;
    }
}

// One layout with each form of the video section and the flat handset line section.
TEST(OlderModelMemory, ModelFailingAtAnyAllocationFreesWhatItBuilt) {
    for (uint32_t version : {0x10241204u, 0x10241004u, 0x10240226u}) {
        const Layout& layout = LayoutByVersion(version);
        SCOPED_TRACE(Hex(version));
        EXPECT_GT(FailEachAllocation([&] { delete layout.create(); }), 30);
        const Record record = DistinctRecord(layout);
        EXPECT_GT(FailEachAllocation([&] { delete layout.build(record.data()); }), 30);
    }
}

}  // namespace
