// What a backup restore costs in the versioned settings model of the current layout: the model
// made by its factory, the backup's "settings" text parsed into it and the model written into a
// record (the conversion buffer), per restore: time and heap allocations.
//
// The document is that of a full record: every text at the longest its record field keeps, every
// flag set, 96 bitmask bytes and a photo events list, so the text is as long as a real one gets.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "shared/versions/SettingsModelV10250214.h"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gAllocatedBytes{0};
}  // namespace

// None of the three is inlined: the compiler would see malloc() and free() meet new and delete.
__attribute__((noinline)) void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gAllocatedBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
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

namespace {

using Record = std::vector<uint8_t>;

constexpr size_t kPhotoEvents = 11428;
constexpr size_t kAreaWidth = 18324;
constexpr size_t kAreaHeight = 18325;

// Letters everywhere: texts run to the end of their fields and numbers are far from zero.
Record FullRecord() {
    Record record(SettingsModelV10250214::kRecordSize);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>('a' + i % 26);
    }
    std::string events = "{\"photoEvents\":[";
    for (int code = 1; code <= 40; ++code) {
        events += std::to_string(code * 3) + (code < 40 ? "," : "]}");
    }
    std::memcpy(&record[kPhotoEvents], events.c_str(), events.size() + 1);
    record[kAreaWidth] = 32;
    record[kAreaHeight] = 24;
    return record;
}

std::string DocumentText(const Record& record) {
    SettingsModelV10250214 model(record.data());
    std::vector<char> text;
    model.ToJsonText(text);
    return std::string(text.data());
}

struct Counts {
    long allocations = gAllocations.load();
    long bytes = gAllocatedBytes.load();
};

void Report(benchmark::State& state, const Counts& before) {
    const Counts after;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(after.allocations - before.allocations),
                           benchmark::Counter::kAvgIterations);
    state.counters["alloc_bytes"] = benchmark::Counter(
        static_cast<double>(after.bytes - before.bytes), benchmark::Counter::kAvgIterations);
}

// The restore's three steps, as its caller runs them on every restore.
void BM_Restore(benchmark::State& state) {
    const std::string text = DocumentText(FullRecord());
    Record buffer(SettingsModelV10250214::kRecordSize);
    const Counts before;
    for (auto _ : state) {
        std::unique_ptr<JsonObject> created(SettingsModelV10250214::Create());
        auto* model = static_cast<SettingsModelV10250214*>(created.get());
        std::memset(buffer.data(), 0, buffer.size());
        if (!model->FromJsonString(text.c_str(), static_cast<int>(text.size())) ||
            !model->CloneTo(buffer.data())) {
            state.SkipWithError("the document did not restore");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, before);
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

// Where the time goes: the factory alone, and the write of a filled model alone.
void BM_Create(benchmark::State& state) {
    const Counts before;
    for (auto _ : state) {
        std::unique_ptr<JsonObject> model(SettingsModelV10250214::Create());
        benchmark::DoNotOptimize(model.get());
    }
    Report(state, before);
}

void BM_CloneTo(benchmark::State& state) {
    const Record record = FullRecord();
    SettingsModelV10250214 model(record.data());
    Record buffer(SettingsModelV10250214::kRecordSize);
    const Counts before;
    for (auto _ : state) {
        model.CloneTo(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, before);
}

}  // namespace

BENCHMARK(BM_Restore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Create)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloneTo)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
