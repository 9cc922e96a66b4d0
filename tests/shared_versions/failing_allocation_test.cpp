// Building and parsing a model, of the current layout or an older one, when memory runs out at
// each allocation in turn: the failure reaches the caller and everything built so far is freed
// (the sanitizer's leak check at exit fails the program otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/shared_versions/CurrentLayout.h"
#include "tests/shared_versions/OlderLayouts.h"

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

using namespace current_layout;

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

TEST(VersionedModelMemory, CreateFailingAtAnyAllocationFreesWhatItBuilt) {
    const int failures = FailEachAllocation([] { delete SettingsModelV10250214::Create(); });
    EXPECT_GT(failures, 30);
}

TEST(VersionedModelMemory, ModelFromARecordFailingAtAnyAllocationFreesWhatItBuilt) {
    const Record record = DistinctRecord();
    const int failures = FailEachAllocation([&] { SettingsModelV10250214 model(record.data()); });
    EXPECT_GT(failures, 30);
}

TEST(VersionedModelMemory, ParseFailingAtAnyAllocationLeavesNothingBehind) {
    const Record record = DistinctRecord();
    std::string text;
    {
        SettingsModelV10250214 source(record.data());
        text = JsonText(source);
    }
    auto model = Created();
    const int failures = FailEachAllocation([&] { model->FromJsonString(text.c_str(), -1); });
    EXPECT_GT(failures, 0);
    ASSERT_TRUE(model->FromJsonString(text.c_str(), -1));
    EXPECT_EQ(Written(*model), record);
}

// One layout with each form of the video section and the flat handset line section.
TEST(OlderModelMemory, ModelFailingAtAnyAllocationFreesWhatItBuilt) {
    for (uint32_t version : {0x10241204u, 0x10241004u, 0x10240226u}) {
        const older_layouts::Layout& layout = older_layouts::LayoutByVersion(version);
        SCOPED_TRACE(older_layouts::Hex(version));
        EXPECT_GT(FailEachAllocation([&] { delete layout.create(); }), 30);
        const Record record = older_layouts::DistinctRecord(layout);
        EXPECT_GT(FailEachAllocation([&] { delete layout.build(record.data()); }), 30);
    }
}

}  // namespace
