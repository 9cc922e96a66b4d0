// The apartment directory at its limit: 50000 aliases on file, loaded, stored, searched, added to
// and answered as the "aliases/list" answer, through the real list and the real storage library.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchDevice.h"
#include "common/payloads/PagingModel.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"
#include "storage/CallersAliasesList.h"

namespace {

constexpr int kRecords = CallersAliasesList::kLimit;
constexpr int kStartupWindow = CallersAliasesList::kSearchWindow;

// A typical record: the apartment number as key, its handset line, a six-digit code and a
// 14-character card (a 7-byte card number); every record of a run differs in each of them.
CallerAlias* TypicalAlias(int n) {
    std::string key = std::to_string(100 + n);
    std::string line = std::to_string(200000 + n);
    std::string code = std::to_string(100000 + n);
    char card[15];
    // Odd multiplier modulo 2^48: distinct card numbers that do not follow one another.
    unsigned long long serial =
        (static_cast<unsigned long long>(n) * 0x9E3779B97ull) & 0xFFFFFFFFFFFFull;
    snprintf(card, sizeof card, "04%012llX", serial);
    return new CallerAlias(key.c_str(), line.c_str(), 1, code.c_str(), card, 1, 0);
}

// One batch for AddRange, records numbered from first.
std::unique_ptr<CallersAliasesList> Batch(int first, int count) {
    auto batch = std::make_unique<CallersAliasesList>(true);
    batch->items.reserve(static_cast<size_t>(count));
    for (int n = first; n < first + count; ++n) {
        batch->items.push_back(TypicalAlias(n));
    }
    return batch;
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::stol(line.substr(length + 1));
        }
    }
    return 0;
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Memory of one run of an operation: how far the resident set peaked above where it stood
// before, and how much more heap is in use after it (what the operation left held).
struct MemoryUse {
    double peakMiB = 0;
    double heldBytes = 0;
};

template <class Operation>
MemoryUse Measure(Operation operation) {
    malloc_trim(0);
    long before = StatusKb("VmRSS");
    size_t heapBefore = HeapInUse();
    // Writing 5 resets the process's peak resident set to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    operation();
    MemoryUse use;
    use.peakMiB = static_cast<double>(StatusKb("VmHWM") - before) / 1024.0;
    use.heldBytes = static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore);
    return use;
}

// The scratch device root with the file of kRecords typical records, written once by the list.
class AliasFile {
public:
    static AliasFile& Get() {
        static AliasFile file;
        return file;
    }
    bool Ready() const { return ready_; }
    long Bytes() const { return bytes_; }

private:
    AliasFile() {
        SetSystemLogEnabled(false);
        if (!device_.Ready()) {
            return;
        }
        CallersAliasesList list;
        for (int n = 0; n < kRecords; ++n) {
            list.items.push_back(TypicalAlias(n));
        }
        ready_ = list.Store();
        std::ifstream file(device_.Path() + "/storage0/CallersAliasesV1.dat",
                           std::ios::binary | std::ios::ate);
        bytes_ = static_cast<long>(file.tellg());
    }

    BenchDevice device_;
    bool ready_ = false;
    long bytes_ = 0;
};

bool FileReady(benchmark::State& state) {
    if (!AliasFile::Get().Ready()) {
        state.SkipWithError("alias file not written");
        return false;
    }
    return true;
}

void LoadWindowBench(benchmark::State& state, int count) {
    if (!FileReady(state)) {
        return;
    }
    CallersAliasesList list;
    for (auto _ : state) {
        state.PauseTiming();
        list.Clear();
        state.ResumeTiming();
        list.LoadWindow(0, count);
    }
    if (static_cast<int>(list.items.size()) != count || list.total != kRecords) {
        state.SkipWithError("window not loaded");
        return;
    }
    list.Clear();
    MemoryUse use = Measure([&list, count] { list.LoadWindow(0, count); });
    state.counters["peak_rss_MiB"] = use.peakMiB;
    state.counters["bytes_per_record"] = use.heldBytes / count;
    state.counters["records"] = count;
}

void BM_LoadFullWindow(benchmark::State& state) {
    LoadWindowBench(state, kRecords);
}

void BM_LoadStartupWindow(benchmark::State& state) {
    LoadWindowBench(state, kStartupWindow);
}

void BM_Store(benchmark::State& state) {
    if (!FileReady(state)) {
        return;
    }
    CallersAliasesList list;
    list.LoadWindow(0, kRecords);
    bool stored = true;
    for (auto _ : state) {
        stored = list.Store() && stored;
    }
    if (!stored) {
        state.SkipWithError("store failed");
        return;
    }
    MemoryUse use = Measure([&list] { list.Store(); });
    state.counters["peak_rss_MiB"] = use.peakMiB;
    state.counters["file_bytes_per_record"] =
        static_cast<double>(AliasFile::Get().Bytes()) / kRecords;
}

// A miss reads every window of the file; the list starts from the start-up window.
template <class Search>
void MissBench(benchmark::State& state, Search search) {
    if (!FileReady(state)) {
        return;
    }
    CallersAliasesList list;
    bool found = false;
    for (auto _ : state) {
        state.PauseTiming();
        list.LoadWindow(0, kStartupWindow);
        state.ResumeTiming();
        found = search(list) || found;
    }
    if (found) {
        state.SkipWithError("a miss was found");
    }
}

void BM_FindAliasMiss(benchmark::State& state) {
    MissBench(state, [](CallersAliasesList& list) {
        bool partial = false;
        return list.FindAlias(nullptr, "99999999", &partial);
    });
}

void BM_FindAccessKeyMiss(benchmark::State& state) {
    MissBench(state, [](CallersAliasesList& list) {
        return list.FindAccessKey(nullptr, "FFFFFFFFFFFFFF", true, true);
    });
}

void BM_AddRange50000IntoEmpty(benchmark::State& state) {
    SetSystemLogEnabled(false);
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<CallersAliasesList>(true);
        auto batch = Batch(0, kRecords);
        state.ResumeTiming();
        list->AddRange(batch.get(), nullptr, nullptr, 2, "admin");
        state.PauseTiming();
        kept = list->items.size();
        list.reset();
        batch.reset();
        state.ResumeTiming();
    }
    if (kept != static_cast<size_t>(kRecords)) {
        state.SkipWithError("records were refused");
    }
}

void BM_AddRange10Into49990(benchmark::State& state) {
    SetSystemLogEnabled(false);
    constexpr int kHeld = kRecords - 10;
    CallersAliasesList list;
    for (int n = 0; n < kHeld; ++n) {
        list.items.push_back(TypicalAlias(n));
    }
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto batch = Batch(kHeld, 10);
        state.ResumeTiming();
        list.AddRange(batch.get(), nullptr, nullptr, 2, "admin");
        state.PauseTiming();
        kept = list.items.size();
        while (list.items.size() > static_cast<size_t>(kHeld)) {
            delete list.items.back();
            list.items.pop_back();
        }
        state.ResumeTiming();
    }
    if (kept != static_cast<size_t>(kRecords)) {
        state.SkipWithError("records were refused");
    }
}

// The answer to {"offset":0,"count":50000}, built and written as the aliases service does.
void BM_FullWindowListAnswer(benchmark::State& state) {
    if (!FileReady(state)) {
        return;
    }
    CallersAliasesList list;
    list.LoadWindow(0, kRecords);
    long size = 0;
    for (auto _ : state) {
        PagedListModel answer(0, kRecords, list.total, &list);
        size = answer.ToJsonString(&size, [](void* context, const char* text, int length) {
            benchmark::DoNotOptimize(text);
            *static_cast<long*>(context) = length;
        });
    }
    state.counters["answer_bytes"] = static_cast<double>(size);
    state.counters["answer_bytes_per_record"] = static_cast<double>(size) / kRecords;
}

}  // namespace

BENCHMARK(BM_LoadFullWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStartupWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAliasMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindAccessKeyMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRange50000IntoEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRange10Into49990)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullWindowListAnswer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
