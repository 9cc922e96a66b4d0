// The board service's panel status frames: how far each frame's sending time strays from the
// period (2500 ms on the device, also a short period for a quick figure), idle and while the
// receive thread and the broker callback keep the service busy with panel events, output refreshes
// and relay requests. The serial link records the monotonic time of each 0x10 instead of writing.
//
// Counted: mean period, the median, 99th percentile and largest deviation from the nominal
// period in microseconds, and the frames seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/BenchDevice.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

class StampingUart : public UartModule {
public:
    void SendFrame(uint8_t command, const uint8_t*, size_t) override {
        if (command != 0x10) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        stamps_.push_back(Clock::now());
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamps_.size();
    }
    std::vector<Clock::time_point> Stamps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamps_;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> stamps_;
};

void StatusPeriod(benchmark::State& state, bool busy) {
    const uint32_t periodMs = static_cast<uint32_t>(state.range(0));
    const size_t frames = static_cast<size_t>(state.range(1));
    SetSystemLogEnabled(false);
    BenchDevice device;
    if (!device.Ready()) {
        state.SkipWithError("no scratch device root");
        return;
    }
    MqttConnection connection;
    StampingUart board;
    GeneralSettingsService settings(connection, 60000, 60000);
    PeriphBoardTimings timings;
    timings.statusMs = periodMs;
    timings.identityRequestMs = 60000;
    std::vector<double> deviations;
    double meanPeriod = 0;
    for (auto _ : state) {
        PeriphBoardManagementService service(settings, connection, board, nullptr, nullptr,
                                             timings);
        // Relay levels reach the board through the door controller.
        DoorControlService doors(settings, connection);
        doors.SetBoardLink(&service);
        std::atomic<bool> stop{false};
        std::vector<std::thread> load;
        if (busy) {
            load.emplace_back([&] {
                uint8_t event[27] = {};
                event[4] = 3;
                for (uint16_t i = 0; !stop.load(); ++i) {
                    memcpy(event + 7, &i, 2);
                    service.OnPanelEvents(event);
                }
            });
            load.emplace_back([&] {
                const char* set = R"([{"name":"Relay 2","state":1}])";
                while (!stop.load()) {
                    service.OnMessage("device/do/refresh", "", 0);
                    doors.OnMessage("device/do/set", set, static_cast<int>(strlen(set)));
                }
            });
        }
        const size_t before = board.Count();
        uint8_t identity[97] = {};
        service.OnDeviceIdDataReceived(identity);
        while (board.Count() < before + frames + 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop.store(true);
        for (std::thread& t : load) {
            t.join();
        }
        const auto stamps = board.Stamps();
        for (size_t i = before + 1; i < before + frames + 1; ++i) {
            const double period =
                std::chrono::duration<double, std::micro>(stamps[i] - stamps[i - 1]).count();
            meanPeriod += period;
            deviations.push_back(std::fabs(period - periodMs * 1000.0));
        }
    }
    if (deviations.empty()) {
        return;
    }
    std::sort(deviations.begin(), deviations.end());
    auto at = [&](double q) {
        return deviations[std::min(deviations.size() - 1,
                                   static_cast<size_t>(q * (deviations.size() - 1) + 0.5))];
    };
    state.counters["period_mean_us"] = meanPeriod / deviations.size();
    state.counters["dev_p50_us"] = at(0.5);
    state.counters["dev_p99_us"] = at(0.99);
    state.counters["dev_max_us"] = deviations.back();
    state.counters["frames"] = static_cast<double>(deviations.size());
}

void BM_StatusPeriodIdle(benchmark::State& state) {
    StatusPeriod(state, false);
}

void BM_StatusPeriodBusy(benchmark::State& state) {
    StatusPeriod(state, true);
}

}  // namespace

// {period ms, frames per run}
BENCHMARK(BM_StatusPeriodIdle)
    ->Args({2500, 8})
    ->Args({100, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StatusPeriodBusy)
    ->Args({2500, 8})
    ->Args({100, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
