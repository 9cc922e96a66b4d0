// A card at the built-in reader until its script command arrives on "controls/script/cmd", with
// ACCESS_BENCH_COUNT aliases on file (default 50000, the directory's limit; run it with 5000 and
// 20000 too to see the growth): the card's alias among the records held in memory, and the card's
// alias last in the file. An unknown card until its refusal arrives on "events/access". The
// look-ups alone, as the door runs them on the directory: the last record's card and code.
// Release, 2026-12-15 (VM under heavy load), at 5000 / 20000 / 50000: card look-up 14 / 12 / 14 us,
// code look-up 11 / 10 / 13 us; card at the reader, last in the file, 5.2 / 7.2 / 5.5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "bench/support/CountingPeer.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/access/AccessManagementService.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"
#include "storage/CallersAliasesList.h"

namespace {

int RecordCount() {
    const char* text = getenv("ACCESS_BENCH_COUNT");
    return std::clamp(text != nullptr ? atoi(text) : CallersAliasesList::kLimit, 20,
                      CallersAliasesList::kLimit);
}

const int kRecords = RecordCount();

// The 7-byte card number of record n, as the aliases bench makes them.
unsigned long long CardSerial(int n) {
    return (static_cast<unsigned long long>(n) * 0x9E3779B97ull) & 0xFFFFFFFFFFFFull;
}

CallerAlias* TypicalAlias(int n) {
    std::string key = std::to_string(100 + n);
    std::string line = std::to_string(200000 + n);
    std::string code = std::to_string(100000 + n);
    char card[15];
    snprintf(card, sizeof card, "04%012llX", CardSerial(n));
    return new CallerAlias(key.c_str(), line.c_str(), 1, code.c_str(), card, 1, 0);
}

// The 0x2C payload of record n's card at the built-in reader.
std::vector<uint8_t> CardFrame(unsigned long long serial) {
    std::vector<uint8_t> frame(AccessManagementService::kCardDataSize, 0);
    frame[4] = 1;
    frame[5] = 0x04;
    for (int i = 0; i < 6; ++i) {
        frame[6 + i] = static_cast<uint8_t>(serial >> (8 * (5 - i)));
    }
    frame[28] = 7;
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
    // Back to the records the list holds after start-up (a scan leaves another window held).
    void HoldStartupWindow() {
        CallersAliasesList& list = aliases_->Aliases();
        std::lock_guard<std::recursive_mutex> lock(list.lock);
        list.LoadWindow(0, CallersAliasesList::kSearchWindow);
    }

    CallersAliasesList& Aliases() { return aliases_->Aliases(); }

    // One card until the peer has the service's answer; false when none came.
    bool Present(const std::vector<uint8_t>& frame) {
        const int before = peer_.Count();
        access_->OnNfcData(frame.data());
        if (!peer_.WaitBeyond(before))
            return false;
        // The next card is taken only once the search has ended.
        while (access_->IsCardBusy()) {
            std::this_thread::yield();
        }
        return true;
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
        {
            std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
            NfcReaderBlock& nfc = settings_->Record().nfc_reader;
            nfc.disablesl3 = 1;
            nfc.useUidLength = 1;
            nfc.reverseDataOrder = 0;
            nfc.findReverseCode = 0;
            settings_->Record().door_open_any_key_mode.active = 0;
            settings_->Record().auto_key_collection_mode.active = 0;
        }
        aliases_ = std::make_unique<CallersAliasesService>(connection_, *settings_);
        ranges_ = std::make_unique<ApartmentsRangesService>(connection_);
        doors_ = std::make_unique<DoorControlService>(*settings_, connection_);
        access_ = std::make_unique<AccessManagementService>(*settings_, connection_, board_,
                                                            *aliases_, ranges_->GetList(), *doors_);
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
    std::unique_ptr<AccessManagementService> access_;
    CountingPeer peer_{"access-bench-peer", {"controls/script/cmd", "events/access"}};
};

void CardBench(benchmark::State& state, unsigned long long serial) {
    Bench& bench = Bench::Get();
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    const std::vector<uint8_t> frame = CardFrame(serial);
    for (auto _ : state) {
        state.PauseTiming();
        bench.HoldStartupWindow();
        state.ResumeTiming();
        if (!bench.Present(frame)) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.counters["records"] = kRecords;
}

// Among the records the list holds after start-up.
void BM_CardAliasInMemory(benchmark::State& state) {
    CardBench(state, CardSerial(10));
}

// The last record of the file.
void BM_CardAliasLastInFile(benchmark::State& state) {
    CardBench(state, CardSerial(kRecords - 1));
}

// No alias: the whole file is read before the refusal.
void BM_UnknownCard(benchmark::State& state) {
    CardBench(state, 0xFFFFFFFFFFFFull);
}

// The door's look-ups of the last record alone: its card (as the reader gives it) and its code.
void BM_CardLookupLast(benchmark::State& state) {
    Bench& bench = Bench::Get();
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    char card[15];
    snprintf(card, sizeof card, "04%012llX", CardSerial(kRecords - 1));
    CallerAlias out;
    for (auto _ : state) {
        if (!bench.Aliases().FindAccessKey(&out, card, true, false)) {
            state.SkipWithError("not found");
            return;
        }
    }
    state.counters["records"] = kRecords;
}

void BM_CodeLookupLast(benchmark::State& state) {
    Bench& bench = Bench::Get();
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    const std::string code = std::to_string(100000 + kRecords - 1);
    CallerAlias out;
    for (auto _ : state) {
        if (!bench.Aliases().FindUnlockCode(&out, code.c_str(), true)) {
            state.SkipWithError("not found");
            return;
        }
    }
    state.counters["records"] = kRecords;
}

}  // namespace

BENCHMARK(BM_CardLookupLast)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CodeLookupLast)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CardAliasInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardAliasLastInFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnknownCard)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
