// The sound program run whole with the recording audio-out sink: its resident memory once idle
// ("idle_rss_kB"), the pacing of a 10 s ring (median and 99th percentile gap between packet time
// stamps, against the 20 ms a packet lasts) and its processor time while three sounds play
// ("cpu_ms_per_s").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/system/SystemReady.h"
#include "platform/lumaret/Lumaret.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

// 16-bit samples, two bytes each: 8000 * 2 = 16000.
constexpr size_t kSecondBytes = 16000;  // one second of 8000 samples a second

using test_support::ReadBytes;

// Makes the folders on the way and replaces any file already there. With an odd byte count the
// last byte stays zero, since the loop writes whole samples.
void WriteTone(const std::string& path, size_t bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string pcm(bytes, '\0');
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        // A sawtooth from -8000 to 7999, rising by 194 a sample: i = 0 gives -8000, i = 2 gives
        // -7806, and i = 166 drops back to -7898. The subtraction is unsigned and wraps below
        // zero; narrowing to 16 bits brings back the negative value.
        int16_t sample = static_cast<int16_t>((i * 97) % 16000 - 8000);
        memcpy(&pcm[i], &sample, 2);
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller starts the program.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << pcm;
}

// Gives -1 when the process is gone or its status has no VmRSS line.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; atol passes over the blanks and stops before
            // the unit.
            return atol(line.c_str() + 6);
        }
    }
    return -1;
}

// User and system time of the process in clock ticks.
long CpuTicks(pid_t pid) {
    std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold blanks or parentheses, so fields
    // are counted from the last one.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    // Skips the parenthesis and the blank after it, which leaves field 3 as the first word.
    std::istringstream in(stat.substr(end + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14) {
            utime = atol(field.c_str());
        } else if (i == 15) {
            stime = atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

class BenchChimora {
public:
    explicit BenchChimora(const std::string& root) : frames_(root + "/frames") {
        std::filesystem::create_directories(frames_);
        // The process id keeps two bench processes running at once from sharing a prefix.
        prefix_ = "chbench" + std::to_string(getpid()) + "_";
        setenv("PANEL_SHM_PREFIX", prefix_.c_str(), 1);
        // The prefix goes into the environment before this call and before the start, so both run
        // with it set.
        SetSystemReady(true);
        program_.Start("", {{"PANEL_FRAMES", frames_}});
    }
    ~BenchChimora() {
        program_.Stop();
        SetSystemReady(false);
    }
    // The publishers exist once the program has connected and set them up.
    bool WaitStarted() {
        // Gives up after 200 waits of 50 ms, about 10 s.
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(frames_ + "/Chimora_2.out")) {
                // Subscriptions follow the connection closely; give them a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::vector<AudioOutPacket> Packets(int publisher) const {
        std::string bytes = ReadBytes(frames_ + "/Chimora_" + std::to_string(publisher) + ".out");
        // The division drops a packet only partly written, as the program may still be running
        // when the file is read.
        std::vector<AudioOutPacket> packets(bytes.size() / sizeof(AudioOutPacket));
        if (!packets.empty()) {
            memcpy(packets.data(), bytes.data(), packets.size() * sizeof(AudioOutPacket));
        }
        return packets;
    }
    pid_t Pid() const { return program_.Pid(); }

private:
    std::string frames_;
    std::string prefix_;
    ProgramUnderTest program_{CHIMORA_PROGRAM};
};

// Blocks until the client tool has ended, so successive messages are sent in call order.
bool Publish(int port, const std::string& topic, const std::string& payload) {
    std::string output;
    return child_process::RunToEnd({child_process::FindProgram("mosquitto_pub"), "-h", "127.0.0.1",
                                    "-p", std::to_string(port), "-t", topic, "-m", payload},
                                   output) == 0;
}

bool SetUp(benchmark::State& state, BenchDevice& device, BenchBroker& broker) {
    std::string error;
    // When the device is not ready the broker is not started and the error text stays empty.
    if (!device.Ready() || !broker.Start(error)) {
        state.SkipWithError(("set-up: " + error).c_str());
        return false;
    }
    return true;
}

void BM_IdleResidentMemory(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    if (!SetUp(state, device, broker)) {
        return;
    }
    long rss = -1;
    for (auto _ : state) {
        BenchChimora program(device.Path());
        if (!program.WaitStarted()) {
            state.SkipWithError("Chimora did not start");
            return;
        }
        // Lets start-up activity settle, so that the reading is of the idle program.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rss = ResidentKb(program.Pid());
    }
    state.counters["idle_rss_kB"] = static_cast<double>(rss);
}
// One iteration, as each takes seconds; real time, because this process mostly sleeps.
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RingPacing(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    if (!SetUp(state, device, broker)) {
        return;
    }
    // One second of sound under a ring of ten, so the gaps include any left where the file starts
    // over.
    WriteTone(device.Path() + "/usr/sounds/Ringing.pcm", kSecondBytes);
    std::vector<double> gaps;
    for (auto _ : state) {
        BenchChimora program(device.Path());
        if (!program.WaitStarted()) {
            state.SkipWithError("Chimora did not start");
            return;
        }
        Publish(broker.Port(), "events/call",
                R"({"state":7,"secondNumber":"","number":"1","id":"b","type":0,"reason":0})");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        Publish(broker.Port(), "events/call",
                R"({"state":2,"secondNumber":"","number":"1","id":"b","type":0,"reason":0})");
        // Leaves time for the last packets to reach the file before it is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<AudioOutPacket> packets = program.Packets(0);
        for (size_t i = 1; i < packets.size(); ++i) {
            // The difference is taken modulo 2^32, so a counter that wraps still gives the true
            // gap: from 4294957296 to 10000 is 20000.
            gaps.push_back(static_cast<uint32_t>(packets[i].timestamp - packets[i - 1].timestamp));
        }
    }
    if (gaps.size() < 2) {
        state.SkipWithError("no ring packets");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["packets"] = static_cast<double>(gaps.size() + 1);
    // The gaps are sorted by now. 500 packets give 499 gaps: the median is gaps[249] and the 99th
    // percentile gaps[494].
    state.counters["gap_median_us"] = gaps[gaps.size() / 2];
    state.counters["gap_p99_us"] = gaps[gaps.size() * 99 / 100];
    state.counters["packet_us"] = 20000;
}
BENCHMARK(BM_RingPacing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CpuWhileThreeSoundsPlay(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    if (!SetUp(state, device, broker)) {
        return;
    }
    for (const char* name : {"VCustomSituat.pcm", "VExtremeSituat.pcm", "VNotifyTenants.pcm"}) {
        // Eight seconds outlast the 500 ms lead and the 5 s measurement, with room for the time
        // the publishing takes.
        WriteTone(device.Path() + "/usr/sounds/" + name, 8 * kSecondBytes);
    }
    double cpuMsPerSecond = 0;
    for (auto _ : state) {
        BenchChimora program(device.Path());
        if (!program.WaitStarted()) {
            state.SkipWithError("Chimora did not start");
            return;
        }
        for (int id : {8, 9, 10}) {
            Publish(broker.Port(), "sound/message", "{\"msg\":" + std::to_string(id) + "}");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long before = CpuTicks(program.Pid());
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        long after = CpuTicks(program.Pid());
        // The elapsed time is measured, since a sleep may run over its 5 s.
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Ticks to milliseconds, then per second of real time: at 100 ticks a second, 25 ticks are
        // 250 ms, over 5 s 50 ms per second.
        cpuMsPerSecond = (after - before) * 1000.0 / sysconf(_SC_CLK_TCK) / seconds;
        // Without packets from the third publisher the figure would stand for a lighter load, so
        // the run is reported as an error.
        if (program.Packets(2).empty()) {
            state.SkipWithError("the third sound did not play");
            return;
        }
    }
    state.counters["cpu_ms_per_s"] = cpuMsPerSecond;
}
BENCHMARK(BM_CpuWhileThreeSoundsPlay)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
