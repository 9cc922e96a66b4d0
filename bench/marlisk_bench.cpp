// The configuration program run whole with its commands recorded: the time from the device data
// appearing to the system-ready marker, and the program's resident memory once it idles after
// ready (counter "idle_rss_kB"). The wait polls every 200 ms, so the figure includes up to one
// poll interval. Also: a route add until its "route/list/changed" answer with 999 routes stored
// (the add makes 1000), and the paged search of the last of 1000 stored routes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "common/text/TopicCatalogue.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/RouteList.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

// Drives the program from outside and reads its results through shared memory, /proc and broker
// messages. The start-up benchmark launches a fresh child in each pass, while the route benchmark
// keeps one child and undoes each add with a delete, so every add meets the same 999 stored
// routes. The search benchmark starts no program and calls RouteList in this process. Where a
// child is used, PANEL_SHM_PREFIX has to be set before it starts, because MarkerPresent looks for
// the marker under that same prefix.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that cannot be opened reads as empty text and so counts as no marker. A segment that
// exists but is still all zeros is not ready either: its byte 32 passes, but its first byte fails.
bool MarkerPresent(const std::string& prefix) {
    std::string bytes = ReadText("/dev/shm/" + prefix + "SystemAvailability");
    return bytes.size() >= 33 && bytes[32] == '\0' && bytes[0] != '\0';
}

// For a line such as "VmRSS:    5120 kB", atol starts after the six characters of the label, skips
// the blanks and stops at the unit, giving 5120. The result is -1 when the status file cannot be
// read or has no such line, for instance once the process is gone.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return -1;
}

// The program with its output discarded; each start clears the ready marker a run before left.
class BenchMarlisk : public ProgramUnderTest {
public:
    BenchMarlisk() : ProgramUnderTest(MARLISK_PROGRAM) { ClearReadyMarkerOnStart(); }
};

void BM_DeviceDataToReadyMarker(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    std::string error;
    if (!device.Ready() || !broker.Start(error)) {
        state.SkipWithError(("set-up: " + error).c_str());
        return;
    }
    const std::string prefix = "mkbench" + std::to_string(getpid()) + "_";
    setenv("PANEL_SHM_PREFIX", prefix.c_str(), 1);
    // A machine without a running eth0 would add the link wait's limit to every start.
    setenv("PANEL_LAN_WAITS", "300,300", 1);
    uint8_t data[kDeviceDataSize] = {};
    // Copies five letters without a terminator; the zeros of the array end the text.
    memcpy(data + DeviceDataField::kBoardRevisionText, "Bench", 5);
    data[DeviceDataField::kMac] = 0x02;
    data[DeviceDataField::kUuid] = 0x01;
    long rss = -1;
    BenchMarlisk marlisk;
    for (auto _ : state) {
        state.PauseTiming();
        // Takes away the data of the pass before. Otherwise the new child would find it at once
        // and be ready before the clock starts.
        SystemHelper::WriteDeviceData(nullptr);
        marlisk.Start("");
        // Into its wait for the device data.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.ResumeTiming();
        SystemHelper::WriteDeviceData(data);
        while (!MarkerPresent(prefix)) {
            // A short sleep between looks, so that this side adds little to the figure beside the
            // program's own poll.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        state.PauseTiming();
        // Time to settle before the memory is read; the clock is paused, so the second is not
        // measured.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rss = ResidentKb(marlisk.Pid());
        marlisk.Stop();
        state.ResumeTiming();
    }
    // Each pass overwrites the reading, so the counter shows the last child's memory.
    state.counters["idle_rss_kB"] = static_cast<double>(rss);
    SystemHelper::WriteDeviceData(nullptr);
    SetSystemReady(false);
}
// The count is fixed because each pass spends 1.5 s in paused sleeps that an automatic choice
// would not see. Real time is used because the work happens in another process, and this one's CPU
// time would miss it.
BENCHMARK(BM_DeviceDataToReadyMarker)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

std::string RouteText(int i) {
    return "{\"gateway\":\"192.168.1.1\",\"subnet\":\"10." + std::to_string(i / 250) + "." +
           std::to_string(i % 250) + ".0\",\"netmask\":\"255.255.255.0\",\"metric\":100," +
           "\"iface\":\"eth0\"}";
}

// Writes routes 0 to count - 1 as one JSON array, with a comma before each but the first; a count
// of 0 stores "[]". A result of 0 from the store means failure.
bool StoreRoutes(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i > 0 ? "," : "") + RouteText(i);
    }
    text += "]";
    return StoreToFileStorage(RouteList::kVersion, "RouteStorage.dat", text.data(),
                              static_cast<uint32_t>(text.size()), 0) != 0;
}

class ChangedCounter : public MqttHandler {
public:
    ChangedCounter() { topics_.insert(Topic(TOPIC_ROUTE_LIST_CHANGED)); }
    int OnMessage(const char*, const char*, int) override {
        ++count;
        return 1;
    }
    // Atomic because the benchmark thread polls it while messages are delivered on another thread.
    std::atomic<int> count{0};
};

void BM_RouteAddToChangedWith1000Routes(benchmark::State& state) {
    BenchDevice device;
    BenchBroker broker;
    std::string error;
    if (!device.Ready() || !broker.Start(error) || !StoreRoutes(999)) {
        state.SkipWithError(("set-up: " + error).c_str());
        return;
    }
    const std::string prefix = "mkroute" + std::to_string(getpid()) + "_";
    setenv("PANEL_SHM_PREFIX", prefix.c_str(), 1);
    setenv("PANEL_LAN_WAITS", "300,300", 1);
    uint8_t data[kDeviceDataSize] = {};
    data[DeviceDataField::kMac] = 0x02;
    SystemHelper::WriteDeviceData(data);
    BenchMarlisk marlisk;
    marlisk.Start("");
    // Set-up waits end at a deadline, so that a broken program fails the run instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // One limit of 30 s shared by the marker, the connection and the first answer, not 30 s for
    // each.
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    while (!MarkerPresent(prefix) && !late()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Declared before the connection, so it is destroyed after it.
    ChangedCounter counter;
    MqttConnection connection;
    connection.AddHandler(&counter);
    connection.Start("bench");
    while (!connection.IsConnected() && !late()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Subscribed once a request of ours is answered.
    const std::string added =
        "{\"username\":\"admin\",\"interface\":2,\"settings\":[" + RouteText(999) + "]}";
    // The request is repeated because an answer sent before the subscription stands is lost. Route
    // 999 is not among the stored 0 to 998, so these deletes leave the stored list as it is.
    while (counter.count.load() == 0 && !late()) {
        connection.Publish(Topic(TOPIC_ROUTE_LIST_DELETE), added.c_str(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (late()) {
        connection.RemoveHandler(&counter);
        marlisk.Stop();
        state.SkipWithError("Marlisk did not answer");
        return;
    }
    // Lets answers to the repeated deletes come in; a late one would otherwise be taken for the
    // answer to the first add.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        // The pass counts on one message per request: from a count of 7, the add brings 8 and ends
        // the timed part, and the delete brings 9.
        int before = counter.count.load();
        connection.Publish(Topic(TOPIC_ROUTE_LIST_ADD), added.c_str(), 0);
        while (counter.count.load() == before) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.PauseTiming();
        connection.Publish(Topic(TOPIC_ROUTE_LIST_DELETE), added.c_str(), 0);
        // Waiting for the delete's answer here keeps it out of the next pass's starting count and
        // brings the list back to 999 routes before the next add.
        while (counter.count.load() == before + 1) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        state.ResumeTiming();
    }
    connection.RemoveHandler(&counter);
    marlisk.Stop();
    unsetenv("PANEL_LAN_WAITS");
    SystemHelper::WriteDeviceData(nullptr);
    SetSystemReady(false);
}
BENCHMARK(BM_RouteAddToChangedWith1000Routes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListFindLastOf1000(benchmark::State& state) {
    BenchDevice device;
    if (!device.Ready() || !StoreRoutes(1000)) {
        state.SkipWithError("set-up");
        return;
    }
    RouteList list(0, 100);
    RouteItem probe;
    probe.FromJsonString(RouteText(999).c_str(), -1);
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass starts again from the first page, loaded outside the timing. With 100 routes a
        // page, route 999 lies on the tenth, at offset 900.
        list.window->offset->value = 0;
        list.window->count->value = 100;
        list.Load();
        state.ResumeTiming();
        benchmark::DoNotOptimize(list.Find(&probe));
    }
}
BENCHMARK(BM_ListFindLastOf1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
