// The REST API's system actions: a camera firmware image of a whole partition from loopback FTP
// to an updater peer that acknowledges at once ("MiB_per_s", "block_ms", and the latency of a
// cached GET sent meanwhile), how long a request waits behind a restore answered after 5 s and
// behind a version request nobody answers, and the emergency sound's playing thread ("cpu_ms_per_s"
// of sound, packet gaps against 20 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/EmergencyHelper.h"
#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/system/SystemReady.h"
#include "platform/lumaret/Lumaret.h"
#include "tests/common/FtpTestServers.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 227 blocks of 65536 bytes exactly (0xE3 is 227), or 14.1875 MiB; the block check in
// BM_FirmwareFromFtp relies on this number.
constexpr size_t kImageBytes = 0xE30000;
constexpr size_t kBlock = 65536;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One request on its own connection; the status, or 0.
int Request(int port, const std::string& method, const std::string& path,
            const std::string& body = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A refused connection gives 0, which lets Serving call this repeatedly while the program is
    // still coming up.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return 0;
    }
    // api:pw
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YXBpOnB3\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; a SIGPIPE would
    // end the whole benchmark.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    char chunk[4096];
    // The request asks for Connection: close, so the server's close marks the end of the answer
    // and no length is parsed. The 300 s limit applies to each silence, not to the whole answer.
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, 300000) <= 0) {
            break;
        }
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    // In "HTTP/1.1 204 No Content" the status starts at index 9 and atoi stops at the space after
    // it; more than 12 characters means all three digits have arrived.
    return text.size() > 12 ? atoi(text.c_str() + 9) : 0;
}

// The peers of the program: an updater that acknowledges every block at once and reports success
// after the last, and a backup service that answers a restore after 5 s.
class Peers {
public:
    // The callbacks are set before connecting, so the first connect event already finds OnConnect
    // and the subscriptions get made.
    explicit Peers(int port) {
        mosquitto_lib_init();
        client_ = mosquitto_new("benchpeers", true, this);
        // MQTT 5, so that each answer carries its request's tag back as the programs' answers do.
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(client_, &Peers::OnMessage);
        mosquitto_connect_callback_set(client_, &Peers::OnConnect);
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Peers() {
        // The delayed answer publishes through client_, so it must finish before the client is
        // destroyed; this can hold the destructor for up to 5 s.
        if (answer_.joinable()) {
            answer_.join();
        }
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    // Publishes under the tag (the correlation data) of the request it answers, when it has one.
    void Publish(const std::string& topic, const std::string& payload, bool retain,
                 const std::string& tag = "") {
        // Without a tag the list stays null and the message carries no properties. The list
        // remains the caller's after publishing, hence the free below.
        mosquitto_property* properties = nullptr;
        if (!tag.empty()) {
            mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, tag.data(),
                                          static_cast<uint16_t>(tag.size()));
        }
        mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain, properties);
        mosquitto_property_free_all(&properties);
    }
    bool Connected() const { return connected_; }
    int Blocks() const { return blocks_; }

private:
    // Subscribing here repeats the subscriptions after a reconnect, as the session is a clean one.
    // The flag is raised after both subscribe calls, without waiting for the broker's
    // acknowledgements.
    static void OnConnect(mosquitto* client, void* self, int) {
        for (const char* topic : {"updater/camera/chunk/put", "device/backup/set"}) {
            mosquitto_subscribe(client, nullptr, topic, 0);
        }
        static_cast<Peers*>(self)->connected_ = true;
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* properties) {
        Peers* peers = static_cast<Peers*>(self);
        const auto* bytes = static_cast<const uint8_t*>(message->payload);
        std::string tag;
        void* value = nullptr;
        uint16_t length = 0;
        // The read hands out a heap copy that has to be freed here; a request without correlation
        // data leaves tag empty, and the answer then goes out untagged.
        if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &value, &length,
                                           false) != nullptr) {
            tag.assign(static_cast<const char*>(value), length);
            free(value);
        }
        // An empty payload is skipped because the first byte decides the answer: 2 brings the
        // final Success status, another value a plain acknowledgement. Both kinds are counted.
        if (strcmp(message->topic, "updater/camera/chunk/put") == 0 && message->payloadlen > 0) {
            ++peers->blocks_;
            if (bytes[0] == 2) {
                peers->Publish("updater/camera/status", "Success", false, tag);
            } else {
                peers->Publish("updater/camera/chunk/response", "ackn", false, tag);
            }
        } else if (strcmp(message->topic, "device/backup/set") == 0) {
            // Assigning to a thread that is still joinable would terminate the process, so an
            // earlier answer is waited for first.
            if (peers->answer_.joinable()) {
                peers->answer_.join();
            }
            // The wait has its own thread because this callback runs on the network thread, and
            // sleeping here would stall the client's other traffic for 5 s. The tag is captured by
            // value, as it outlives this call.
            peers->answer_ = std::thread([peers, tag] {
                std::this_thread::sleep_for(5s);
                peers->Publish("device/backup/notify", "Check login or password", false, tag);
            });
        }
    }

    mosquitto* client_ = nullptr;
    // Atomic because the network thread writes these two while the benchmark's thread polls them.
    std::atomic<bool> connected_{false};
    std::atomic<int> blocks_{0};
    std::thread answer_;
};

// The program serving under a scratch root with an api account, beside its peers.
class Serving {
public:
    // Order matters: environment, account file and peers are in place before the program starts. A
    // failed step leaves ok_ false and marks the benchmark as skipped, so callers check Ok before
    // using Peer, which may have nothing to point at.
    explicit Serving(benchmark::State& state) {
        std::string error;
        if (!device_.Ready() || !broker_.Start(error)) {
            state.SkipWithError(("set-up: " + error).c_str());
            return;
        }
        // The process id keeps the prefixes of two simultaneous runs apart.
        const std::string prefix = "sabench" + std::to_string(getpid()) + "_";
        setenv("PANEL_SHM_PREFIX", prefix.c_str(), 1);
        SetSystemReady(true);
        std::filesystem::create_directories(device_.Path() + "/storage0");
        std::ofstream(device_.Path() + "/storage0/Postrel.passwd") << "api:pw\n";
        peers_ = std::make_unique<Peers>(broker_.Port());
        port_ = PickFreePort();
        program_ = std::make_unique<ProgramUnderTest>(QUENTA_PROGRAM);
        program_->Start("", {{"PANEL_HTTP_PORT", std::to_string(port_)}});
        // Waits up to about 10 s (200 times 50 ms) for the peers' connection before the user list
        // is published.
        for (int i = 0; i < 200 && !peers_->Connected(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        // Retained, so the program receives the list even if it subscribes after this publish.
        peers_->Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true);
        // A 204 is taken as proof that the program serves and accepts the account Request signs in
        // with. Other answers, 0 included, are retried every 50 ms, up to 300 times.
        for (int i = 0; i < 300; ++i) {
            if (Request(port_, "POST", "/v1/emergency/stop_playback") == 204) {
                ok_ = true;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        if (!ok_) {
            state.SkipWithError("the program did not serve");
        }
    }
    // The program goes first, while its broker and peers still run; program_ is null when the
    // set-up ended early.
    ~Serving() {
        if (program_) {
            program_->Stop();
        }
        program_.reset();
        peers_.reset();
        SetSystemReady(false);
    }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    Peers& Peer() { return *peers_; }

private:
    // Members are destroyed in reverse order, so the broker outlives its clients and the scratch
    // folder and environment go last.
    BenchDevice device_;
    BenchBroker broker_;
    std::unique_ptr<Peers> peers_;
    std::unique_ptr<ProgramUnderTest> program_;
    int port_ = 0;
    bool ok_ = false;
};

void BM_FirmwareFromFtp(benchmark::State& state) {
    Serving serving(state);
    if (!serving.Ok()) {
        return;
    }
    ftp_test::PyFtpServer ftp("cam", "pw9");
    if (!ftp.Running()) {
        state.SkipWithError("no FTP server");
        return;
    }
    std::string image(kImageBytes, '\0');
    // A fixed seed gives the same varied bytes on each run: from 5 the first step wraps to
    // 1222621274, whose bits 16 to 23 give 0xDF.
    uint32_t x = 5;
    for (char& c : image) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    ftp_test::WriteFile(ftp.Path("cam.bin"), image);
    serving.Peer().Publish("settings/updates/ftp/get",
                           R"({"address":"127.0.0.1:)" + std::to_string(ftp.Port()) +
                               R"(","user":"cam","password":"pw9","dir":"/","file":"cam.bin"})",
                           true);
    // Leaves the program time to take in the FTP settings, as nothing here reports their arrival.
    std::this_thread::sleep_for(300ms);
    double seconds = 0;
    std::vector<double> gets;
    for (auto _ : state) {
        const int before = serving.Peer().Blocks();
        std::atomic<bool> done{false};
        // A cached GET every 100 ms while the transfer runs.
        std::thread meanwhile([&] {
            while (!done) {
                auto sent = Clock::now();
                Request(serving.Port(), "GET", "/v1/settings/security/password_policy");
                // A GET that ends after the update has finished is left out, since it did not run
                // wholly beside the transfer.
                if (!done) {
                    gets.push_back(Ms(Clock::now() - sent));
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        auto start = Clock::now();
        const int status = Request(serving.Port(), "POST", "/v1/firmware/update");
        // Taken before the join, so the side thread's last GET and sleep do not count towards the
        // throughput. The join in turn must precede the reading of gets, which that thread fills
        // without a lock.
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        meanwhile.join();
        // The difference from before counts this pass alone; 227 blocks make up the whole image,
        // so a shortened transfer is not reported as a fast one.
        if (status != 204 || serving.Peer().Blocks() - before != 227) {
            state.SkipWithError(("update: " + std::to_string(status)).c_str());
            return;
        }
    }
    std::sort(gets.begin(), gets.end());
    // With 10 s for the transfer this gives about 1.42 MiB/s and 44 ms a block. The median is the
    // upper one: of four samples, the third.
    state.counters["MiB_per_s"] = kImageBytes / 1048576.0 / seconds;
    state.counters["block_ms"] = seconds * 1000 / (kImageBytes / kBlock);
    state.counters["get_median_ms"] = gets.empty() ? 0 : gets[gets.size() / 2];
    state.counters["get_max_ms"] = gets.empty() ? 0 : gets.back();
}
// Real time is reported because the work happens in other threads and processes, which this
// thread's CPU time would miss.
BENCHMARK(BM_FirmwareFromFtp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A cached GET sent 100 ms after a slow request: how long it waits for its answer.
void WaitBehind(benchmark::State& state, const std::string& method, const std::string& path,
                const std::string& body) {
    Serving serving(state);
    if (!serving.Ok()) {
        return;
    }
    double waited = 0;
    for (auto _ : state) {
        // The slow request needs its own thread, as Request blocks until the answer is complete.
        // The 100 ms head start lets it reach the program first.
        auto slow = std::async(std::launch::async,
                               [&] { return Request(serving.Port(), method, path, body); });
        std::this_thread::sleep_for(100ms);
        auto sent = Clock::now();
        Request(serving.Port(), "GET", "/v1/settings/security/password_policy");
        // If the GET is held up until a 5 s answer, this comes to about 4900 ms; if it is served
        // alongside, just to its own latency.
        waited = Ms(Clock::now() - sent);
        // Waits for the slow request to end, as its lambda refers to serving and must not outlive
        // it.
        slow.get();
    }
    state.counters["waited_ms"] = waited;
}

void BM_RequestBehindRestore(benchmark::State& state) {
    WaitBehind(state, "POST", "/v1/settings/restore", R"({"filename":"b.dat"})");
}
BENCHMARK(BM_RequestBehindRestore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Peers subscribes to the firmware block and restore topics alone, so the version request gets no
// answer from it.
void BM_RequestBehindSilentVersion(benchmark::State& state) {
    WaitBehind(state, "GET", "/v1/version", "");
}
BENCHMARK(BM_RequestBehindSilentVersion)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Ten seconds of sound played once; the thread's CPU time against the sound's length, and the
// gaps between the packets' time stamps.
void BM_PlayingThread(benchmark::State& state) {
    BenchDevice device;
    setenv("PANEL_FRAMES", device.Path().c_str(), 1);
    EmergencyHelper helper(0);
    if (!helper.Init()) {
        state.SkipWithError("no publisher");
        return;
    }
    // 8000 samples a second of 2 bytes each for 10 s make 160000 bytes.
    std::vector<uint8_t> sound(8000 * 2 * 10);
    for (size_t i = 0; i < sound.size(); ++i) {
        sound[i] = static_cast<uint8_t>(i * 31);
    }
    double cpuMsPerSecond = 0;
    for (auto _ : state) {
        rusage before{};
        // RUSAGE_SELF covers every thread of this process, so the playing thread is included; the
        // benchmark's own thread mostly sleeps in between and adds little.
        getrusage(RUSAGE_SELF, &before);
        helper.StartPlayback(false, 5, sound);
        // The thread ends by itself after the last packet; joining waits for it.
        std::this_thread::sleep_for(10s);
        helper.StopPlayback();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        auto micros = [](const timeval& t) { return t.tv_sec * 1000000.0 + t.tv_usec; };
        const double cpu = micros(after.ru_utime) - micros(before.ru_utime) +
                           micros(after.ru_stime) - micros(before.ru_stime);
        // Microseconds to milliseconds, then per second of the 10 s sound: 50000 µs of user and
        // system time give 5.
        cpuMsPerSecond = cpu / 1000.0 / 10.0;
    }
    std::ifstream in(device.Path() + "/QuentaEmergency.out", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> gaps;
    // Starts at the second packet so that each has a predecessor: n whole packets give n - 1 gaps,
    // and a cut-off packet at the end is ignored.
    for (size_t at = sizeof(AudioOutPacket); at + sizeof(AudioOutPacket) <= bytes.size();
         at += sizeof(AudioOutPacket)) {
        AudioOutPacket previous{};
        AudioOutPacket current{};
        memcpy(&previous, bytes.data() + at - sizeof(AudioOutPacket), sizeof previous);
        memcpy(&current, bytes.data() + at, sizeof current);
        // Unsigned 32-bit subtraction survives a wrap of the time stamp: from 0xFFFFF000 to
        // 0x00003E20 is 20000, which is 20 ms.
        gaps.push_back(static_cast<uint32_t>(current.timestamp - previous.timestamp) / 1000.0);
    }
    unsetenv("PANEL_FRAMES");
    std::sort(gaps.begin(), gaps.end());
    state.counters["packets"] = static_cast<double>(gaps.size() + 1);
    state.counters["cpu_ms_per_s"] = cpuMsPerSecond;
    state.counters["gap_median_ms"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    state.counters["gap_max_ms"] = gaps.empty() ? 0 : gaps.back();
}
BENCHMARK(BM_PlayingThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
