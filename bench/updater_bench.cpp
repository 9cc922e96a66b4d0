// The camera updater: block throughput run whole (publish to acknowledgement per block, each block
// burnt into a partition file with sync(), "blocks_per_s" over an image and "final_ms" from the
// last block to "Success"), the verification of the 0xE30000-byte partition in process, and the
// program's resident memory once idle ("idle_rss_kB").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/SmallProgramPeer.h"
#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "services/updater/FirmwareImage.h"
#include "services/updater/Updater.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

using namespace bench_peer;

// Integer division: a remainder of the partition size would never be sent, so the count covers the
// image only while the size is a multiple of the block size.
constexpr size_t kBlocks = kPartitionSize / kBlockSize;

// Fills the partition with repeatable pseudo-random bytes, then lays a header over them. The
// checksum is taken while bytes 32 to 47 hold 0xFF and is stored there afterwards, so the order of
// the writes matters.
std::string Image() {
    std::string image(kPartitionSize, '\0');
    uint32_t x = 7;
    for (char& c : image) {
        // Unsigned arithmetic wraps modulo 2^32, so each run gives the same bytes. From 7 the
        // first step gives 3429651764, whose bits 16 to 23 make the first byte 0x6C.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    auto* bytes = reinterpret_cast<uint8_t*>(&image[0]);
    WriteWord(bytes, 4, kImageMagic);
    WriteWord(bytes, 24, 0x10000);
    WriteWord(bytes, 28, 0x10000);
    memset(bytes + 48, 0, 68);
    memset(bytes + 32, 0xFF, 16);
    uint64_t checksum = ~Crc64Update(0, bytes, image.size());
    WriteWord(bytes, 32, static_cast<uint32_t>(checksum));
    WriteWord(bytes, 36, static_cast<uint32_t>(checksum >> 32));
    WriteWord(bytes, 40, 1);
    return image;
}

// Each stream is a temporary that closes at the end of its statement, so the files are complete
// before anything reads them.
void WritePartitions(const std::string& root) {
    std::filesystem::create_directories(root + "/proc");
    std::filesystem::create_directories(root + "/dev");
    std::ofstream(root + "/proc/cmdline")
        << "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n";
    std::ofstream(root + "/dev/mtdblock2", std::ios::binary) << std::string(kBlockSize, '\0');
    std::ofstream(root + "/dev/mtdblock3", std::ios::binary) << std::string(kPartitionSize, '\0');
}

// Puts two words before the block: the number above an 8-bit flag field, then the length. Block 3
// without flags starts with 0x300, block 0 with flag 1 starts with 1.
std::string Chunk(uint32_t n, uint8_t flags, const std::string& image) {
    std::string chunk(8, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(&chunk[0]);
    WriteWord(bytes, 0, n << 8 | flags);
    WriteWord(bytes, 4, kBlockSize);
    return chunk + image.substr(n * kBlockSize, kBlockSize);
}

// Brings up peer and program for one benchmark. A failed step returns early with ok_ still false,
// and the destructor then cleans up whatever was started.
class Running {
public:
    Running(benchmark::State& state, BenchDevice& device, BenchBroker& broker) {
        std::string error;
        if (!device.Ready() || !broker.Start(error)) {
            state.SkipWithError(("set-up: " + error).c_str());
            return;
        }
        std::string prefix = "upbench" + std::to_string(getpid()) + "_";
        // The process id keeps runs side by side apart. The prefix has to be in the environment
        // before the ready flag is set and the program starts.
        setenv("PANEL_SHM_PREFIX", prefix.c_str(), 1);
        SetSystemReady(true);
        WritePartitions(device.Path());
        peer_ = std::make_unique<Peer>(
            broker.Port(),
            std::vector<std::string>{"updater/camera/chunk/response", "updater/camera/status"});
        program_ = std::make_unique<ProgramUnderTest>(UPDATER_PROGRAM);
        program_->Start("");
        // Probing starts only after the subscription stands, or an early answer could be missed.
        if (!peer_->WaitSubscribed()) {
            state.SkipWithError("peer did not subscribe");
            return;
        }
        // A short chunk is refused on the status topic once the program listens.
        for (int i = 0; i < 100 && peer_->Count() == 0; ++i) {
            peer_->Publish("updater/camera/chunk/put", "x");
            Arrival arrival;
            peer_->WaitArrival(0, arrival, 300);
        }
        if (peer_->Count() == 0) {
            state.SkipWithError("Updater did not answer");
            return;
        }
        // Several probes may have gone out before the first answer. Their late refusals must
        // arrive now, because the block loop takes the next arrival as the answer to its block.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ok_ = true;
    }
    ~Running() {
        // Null when the set-up failed before the program was created.
        if (program_) {
            program_->Stop();
        }
        program_.reset();
        SetSystemReady(false);
    }
    bool Ok() const { return ok_; }
    // Valid only after Ok() returned true, as is Pid(): both dereference pointers that a failed
    // set-up may leave null.
    Peer& Client() { return *peer_; }
    pid_t Pid() const { return program_->Pid(); }

private:
    std::unique_ptr<Peer> peer_;
    std::unique_ptr<ProgramUnderTest> program_;
    bool ok_ = false;
};

void BM_BlocksOfAnImage(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    // Declared after the device and the broker, so it is destroyed first and the program stops
    // while both still exist.
    Running running(state, device, broker);
    if (!running.Ok()) {
        return;
    }
    const std::string image = Image();
    std::vector<double> ms;
    double total = 0;
    double final = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (uint32_t n = 0; n < kBlocks; ++n) {
            bool last = n + 1 == kBlocks;
            // Taken before publishing: it is the index of the answer to come, and a fast answer
            // would be skipped if it were read afterwards.
            size_t count = running.Client().Count();
            auto sent = Clock::now();
            running.Client().Publish("updater/camera/chunk/put",
                                     Chunk(n, last ? 2 : (n == 0 ? 1 : 0), image));
            Arrival arrival;
            if (!running.Client().WaitArrival(count, arrival, 60000)) {
                state.SkipWithError("no answer");
                return;
            }
            double took = std::chrono::duration<double, std::milli>(arrival.at - sent).count();
            // The last block is timed apart, so its cost does not distort the median and the 99th
            // percentile of the others.
            if (last) {
                if (arrival.payload != "Success") {
                    state.SkipWithError(("last block: " + arrival.payload).c_str());
                    return;
                }
                final = took;
            } else {
                ms.push_back(took);
            }
        }
        total = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The percentiles are read by index from the sorted times: of 200 samples, the median is
    // ms[100] and the 99th percentile ms[198].
    std::sort(ms.begin(), ms.end());
    state.counters["block_median_ms"] = ms[ms.size() / 2];
    state.counters["block_p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["blocks_per_s"] = kBlocks / total;
    state.counters["final_ms"] = final;
}
// One iteration, since total and final hold a single pass. Real time, since the work is done in
// another process.
BENCHMARK(BM_BlocksOfAnImage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_VerifyPartition(benchmark::State& state) {
    BenchDevice device;
    WritePartitions(device.Path());
    // Replaces the zeros from WritePartitions, which carry no valid header, with an image whose
    // checksum matches.
    std::ofstream(device.Path() + "/dev/mtdblock3", std::ios::binary | std::ios::trunc) << Image();
    Updater updater;
    for (auto _ : state) {
        if (!updater.verifyPartition()) {
            state.SkipWithError("verification failed");
            return;
        }
    }
    // The rate multiplies by the iterations and divides by the time: 10 passes over 14.88 MB in 2
    // s give about 74.4.
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(kPartitionSize) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VerifyPartition)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleResidentMemory(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    Running running(state, device, broker);
    if (!running.Ok()) {
        return;
    }
    long rss = -1;
    // The pause in Running's constructor has passed by now, and no block was sent, so the reading
    // shows the program at rest.
    for (auto _ : state) {
        rss = ResidentKb(running.Pid());
    }
    state.counters["idle_rss_kB"] = static_cast<double>(rss);
}
BENCHMARK(BM_IdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
