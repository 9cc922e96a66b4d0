// A keypad entry "NNN*" until its dial command arrives on "controls/sip/dial", with 50000 aliases
// on file: the alias among the records held in memory, and the alias last in the file (found by
// the windowed scan). Beside the time to the dial, how long the board's receive thread waits on the
// dialler's mutex when a key comes in while the number is being looked up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "bench/support/CountingPeer.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"
#include "storage/CallersAliasesList.h"

namespace {

constexpr int kRecords = CallersAliasesList::kLimit;

CallerAlias* TypicalAlias(int n) {
    const std::string key = std::to_string(100 + n);
    const std::string number = std::to_string(200000 + n);
    return new CallerAlias(key.c_str(), number.c_str(), 0, "", "", 1, 0);
}

// A 0x31 payload: stamp, event kind, key mask, typed text.
std::vector<uint8_t> KeypadFrame(const std::string& text) {
    std::vector<uint8_t> frame(27, 0);
    frame[4] = 1;
    frame[5] = 0x01;
    std::memcpy(frame.data() + 7, text.data(), text.size() < 20 ? text.size() : 20);
    return frame;
}

class NoBoard : public UartModule {
public:
    void SendFrame(uint8_t, const uint8_t*, size_t) override {}
};

// The device root with the alias file, a broker, the services and the peer, made once.
class Bench {
public:
    static Bench& Get() {
        static Bench bench;
        return bench;
    }
    const std::string& Error() const { return error_; }
    void HoldStartupWindow() {
        CallersAliasesList& list = aliases_->Aliases();
        std::lock_guard<std::recursive_mutex> lock(list.lock);
        list.LoadWindow(0, CallersAliasesList::kSearchWindow);
    }
    // One entry until the peer has its dial command; false when none came. With probe, a key
    // comes in meanwhile and the time its handling waited is added to waitedMs.
    bool Dial(const std::string& key, bool probe, double* waitedMs) {
        const int before = peer_.Count();
        calls_->OnPanelEvents(KeypadFrame(key + "*").data());
        if (probe) {
            // The lookup starts 50 ms after the entry.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const auto start = std::chrono::steady_clock::now();
            calls_->OnPanelEvents(KeypadFrame("1").data());
            *waitedMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        const bool answered = peer_.WaitBeyond(before);
        calls_->EndCall(1);
        return answered;
    }

private:
    Bench() {
        SetSystemLogEnabled(false);
        if (!device_.Ready()) {
            error_ = "no device root";
            return;
        }
        {
            CallersAliasesList list;
            for (int n = 0; n < kRecords; ++n)
                list.items.push_back(TypicalAlias(n));
            if (!list.Store()) {
                error_ = "alias file not written";
                return;
            }
        }
        if (!broker_.Start(error_))
            return;
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        aliases_ = std::make_unique<CallersAliasesService>(connection_, *settings_);
        ranges_ = std::make_unique<ApartmentsRangesService>(connection_);
        doors_ = std::make_unique<DoorControlService>(*settings_, connection_);
        calls_ = std::make_unique<CallProcessingService>(*settings_, connection_, board_, *aliases_,
                                                         *ranges_, *doors_);
        connection_.Start("ZorIntercomeV1");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!connection_.IsConnected() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!connection_.IsConnected()) {
            error_ = "no broker connection";
            return;
        }
        if (!peer_.Start(broker_.Port()))
            error_ = "peer not subscribed";
    }

    BenchDevice device_;
    BenchBroker broker_;
    std::string error_;
    MqttConnection connection_;
    NoBoard board_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<CallersAliasesService> aliases_;
    std::unique_ptr<ApartmentsRangesService> ranges_;
    std::unique_ptr<DoorControlService> doors_;
    std::unique_ptr<CallProcessingService> calls_;
    CountingPeer peer_{"dial-bench-peer", {"controls/sip/dial"}};
};

void DialBench(benchmark::State& state, int record) {
    Bench& bench = Bench::Get();
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    const bool probe = state.range(0) != 0;
    const std::string key = std::to_string(100 + record);
    double waited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.HoldStartupWindow();
        state.ResumeTiming();
        if (!bench.Dial(key, probe, &waited)) {
            state.SkipWithError("no dial command");
            return;
        }
    }
    state.counters["records"] = kRecords;
    if (probe)
        state.counters["rx_wait_ms"] =
            benchmark::Counter(waited, benchmark::Counter::kAvgIterations);
}

// Among the records the list holds after start-up.
void BM_DialAliasInMemory(benchmark::State& state) {
    DialBench(state, 10);
}

// The last record of the file.
void BM_DialAliasLastInFile(benchmark::State& state) {
    DialBench(state, kRecords - 1);
}

}  // namespace

BENCHMARK(BM_DialAliasInMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DialAliasLastInFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
