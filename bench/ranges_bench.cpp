// The apartment ranges under the loads of the field: Find with 1000 stored ranges (it reloads the
// file on every call, which every gate-mode dial and unlock pays), and an addition of 1000 ranges
// in one "apart_ranges/add" message handed to the real service (parse, reload, validation and
// duplicate test of each range against those held, store; the notice goes nowhere, no broker).
//
// Find is timed call by call; the counters give the median and the 90th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/support/BenchDevice.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/ApartmentsRangeLayouts.h"
#include "storage/ApartmentsRangesList.h"

namespace {

using Clock = std::chrono::steady_clock;

// Range n: house "<n % 10000>", address "Street <n>", apartments n * 10 + 1 .. n * 10 + 10.
std::string RangeJson(int n) {
    return "{\"house\":\"" + std::to_string(n % 10000) + "\",\"adr\":\"Street " +
           std::to_string(n) + "\",\"start\":" + std::to_string(n * 10 + 1) +
           ",\"end\":" + std::to_string(n * 10 + 10) + ",\"call\":\"XXXXYYYY\",\"os\":1,\"ct\":0}";
}

std::string AddMessage(int count) {
    std::string text = "[";
    for (int n = 0; n < count; ++n) {
        text += (n > 0 ? "," : "") + RangeJson(n);
    }
    return text + "]";
}

bool StoreRanges(int count) {
    ApartmentsRangesList list;
    for (int n = 0; n < count; ++n) {
        list.items.push_back(new ApartmentsRange(
            std::to_string(n % 10000).c_str(), ("Street " + std::to_string(n)).c_str(),
            static_cast<uint32_t>(n * 10 + 1), static_cast<uint32_t>(n * 10 + 10), "XXXXYYYY", 1,
            0));
    }
    return list.Store();
}

double Percentile(std::vector<double> values, double part) {
    if (values.empty()) {
        return 0;
    }
    size_t at = static_cast<size_t>(part * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

// The last stored range is the one found, after the whole list was read.
void BM_FindWith1000Ranges(benchmark::State& state) {
    SetSystemLogEnabled(false);
    BenchDevice device;
    if (!device.Ready() || !StoreRanges(1000)) {
        state.SkipWithError("no device root");
        return;
    }
    ApartmentsRangesList list;
    ApartmentsRange found;
    std::vector<double> us;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        bool ok = list.Find("999", 9995, &found);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("not found");
            break;
        }
    }
    state.counters["median_us"] = Percentile(us, 0.5);
    state.counters["p90_us"] = Percentile(us, 0.9);
}

void BM_Add1000RangesInOneMessage(benchmark::State& state) {
    SetSystemLogEnabled(false);
    BenchDevice device;
    if (!device.Ready()) {
        state.SkipWithError("no device root");
        return;
    }
    MqttConnection connection;
    ApartmentsRangesService service(connection);
    const std::string message = AddMessage(1000);
    for (auto _ : state) {
        state.PauseTiming();
        StoreRanges(0);
        state.ResumeTiming();
        service.OnMessage("apart_ranges/add", message.c_str(), static_cast<int>(message.size()));
    }
    FileStorageInfo info{};
    GetFileStorageInfo(kApartmentsRangesName, &info, kApartmentsRangesKind);
    ApartmentsRangesList stored;
    stored.Load();
    if (stored.total != 1000) {
        state.SkipWithError("not all ranges were stored");
    }
    state.counters["bytes_stored"] = info.size;
}

}  // namespace

BENCHMARK(BM_FindWith1000Ranges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Add1000RangesInOneMessage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
