// The snapshot program run whole: request-to-answer time of a snapshot of a 100 KB frame
// ("median_ms", "p99_ms") and its resident memory once idle ("idle_rss_kB").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/SmallProgramPeer.h"
#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

using namespace bench_peer;

// Runs the program against a scratch device root and broker and talks to it as a client on the
// broker would. Running builds that whole set-up in its constructor and takes it down in its
// destructor, and each benchmark makes its own. A benchmark has to check Ok() before it uses
// Client() or Pid(), then either times requests one after another or reads the child's memory.
const std::string kRequest =
    R"({"jsonrpc":"2.0","method":"snapshot","params":{"format":"jpg"},"id":1})";

// Ready marker, device data, a 100 KB frame and the program answering.
class Running {
public:
    // A step that fails marks the benchmark as skipped and returns with ok_ still false; peer_ and
    // program_ may then be null.
    Running(benchmark::State& state, BenchDevice& device, BenchBroker& broker) {
        std::string error;
        if (!device.Ready() || !broker.Start(error)) {
            state.SkipWithError(("set-up: " + error).c_str());
            return;
        }
        std::string prefix = "pibench" + std::to_string(getpid()) + "_";
        // Set before the marker and the device data are written, so that they go under this run's
        // own prefix.
        setenv("PANEL_SHM_PREFIX", prefix.c_str(), 1);
        SetSystemReady(true);
        uint8_t data[kDeviceDataSize] = {};
        data[DeviceDataField::kUuid] = 1;
        SystemHelper::WriteDeviceData(data);
        std::string frames = device.Path() + "/frames";
        std::filesystem::create_directories(frames + "/Images_jpg");
        std::string frame(100 * 1024, '\0');
        for (size_t i = 0; i < frame.size(); ++i) {
            // Fills the frame with varied bytes, not a real picture: 0, 131, 6 (262 - 256), 137
            // and so on. As 131 is odd, each run of 256 bytes holds every value once.
            frame[i] = static_cast<char>(i * 131);
        }
        // The temporary stream closes at the end of the statement, so the frame is complete on
        // disk before the program starts.
        std::ofstream(frames + "/Images_jpg/frame.jpg", std::ios::binary) << frame;
        peer_ = std::make_unique<Peer>(broker.Port(),
                                       std::vector<std::string>{"iot/responses/snapshot"});
        program_ = std::make_unique<ProgramUnderTest>(PICTOREL_PROGRAM);
        program_->Start("", {{"PANEL_FRAMES", frames}});
        if (!peer_->WaitSubscribed()) {
            state.SkipWithError("peer did not subscribe");
            return;
        }
        // A request published before the program has subscribed gets no answer, so it is sent
        // again, up to 100 times, until the first arrival.
        for (int i = 0; i < 100 && peer_->Count() == 0; ++i) {
            peer_->Publish("iot/requests/snapshot", kRequest);
            Arrival arrival;
            peer_->WaitArrival(0, arrival, 300);
        }
        if (peer_->Count() == 0) {
            state.SkipWithError("Pictorel did not answer");
            return;
        }
        // Answers to repeated requests can still come in during this second, so they are not taken
        // for the answer to the first timed one. It also lets the program go idle for the memory
        // reading.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ok_ = true;
    }
    // Also runs after a set-up that stopped early, hence the null check. The program is stopped
    // before its marker and device data are withdrawn.
    ~Running() {
        if (program_) {
            program_->Stop();
        }
        program_.reset();
        SetSystemReady(false);
        SystemHelper::WriteDeviceData(nullptr);
    }
    bool Ok() const { return ok_; }
    Peer& Client() { return *peer_; }
    pid_t Pid() const { return program_->Pid(); }

private:
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<ProgramUnderTest> program_;
    bool ok_ = false;
};

void BM_SnapshotOf100KbFrame(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    Running running(state, device, broker);
    if (!running.Ok()) {
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        // Taken before the request goes out: with 3 arrivals so far, the wait below is for the one
        // at index 3, the fourth.
        size_t count = running.Client().Count();
        auto start = Clock::now();
        running.Client().Publish("iot/requests/snapshot", kRequest);
        Arrival arrival;
        if (!running.Client().WaitArrival(count, arrival)) {
            state.SkipWithError("no answer");
            return;
        }
        // Ends at the arrival's own time stamp, so the time this thread takes to wake up is left
        // out.
        ms.push_back(std::chrono::duration<double, std::milli>(arrival.at - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With the 50 passes set below, the median is the value at index 25 and p99 the one at index
    // 49 (50 * 99 / 100), which is the slowest answer.
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}
BENCHMARK(BM_SnapshotOf100KbFrame)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_IdleResidentMemory(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    Running running(state, device, broker);
    if (!running.Ok()) {
        return;
    }
    long rss = -1;
    for (auto _ : state) {
        rss = ResidentKb(running.Pid());
    }
    state.counters["idle_rss_kB"] = static_cast<double>(rss);
}
// One pass is enough, as the result is the counter and not the time.
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
