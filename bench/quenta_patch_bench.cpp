// Quenta's cost for a settings change that waits for the intercom's verdict, beside a cached read
// of the same section: PATCH /v1/ports (a value that differs from the stored one each time, so
// every request is published and answered 204 only once the intercom republished the section)
// and GET /v1/ports (200 from the settings cache), each from 1 and from 8 clients on kept-alive
// loopback connections, each with nothing bound at the system log socket (log:0) and with a
// stand-in log daemon reading and dropping the lines there (log:1). Reported: requests/s
// (items_per_second), p50 and p99 in microseconds, and Quenta's and the intercom's CPU time per
// request from /proc/<pid>/stat (Quenta's kernel part apart), and how often Quenta's threads went
// to sleep per request; a GET's row also gives the PATCH's CPU over its own
// (patch_to_get_cpu), from the PATCH run with as many clients just before. The target: a changing
// PATCH costs Quenta at most 2.5x the CPU of a cached GET.
//
// A scratch broker and device root, the intercom program with the board simulator and Quenta are
// started once per process. Quenta runs in a mount namespace of its own whose /dev/log leads to
// <root>/dev/log (its log writer opens the fixed path), so the log daemon is this bench's alone;
// without unshare and mount the log:1 cases are skipped unless the lines reach <root>/dev/log
// anyway. QUENTA_PATCH_BENCH_WRAPPER (words split at blanks) runs Quenta under another program,
// a profiler say ("valgrind --tool=callgrind --callgrind-out-file=/tmp/q.out").
//
// Release, shared 8-vCPU VM (load 2 to 20), 2026-12-16, medians of 12 one-second runs without the
// log daemon; Quenta's CPU us per request PATCH / GET, sleeps per request in brackets. Requests
// answered on the libwebsockets service thread: 1 client 340 (3.5) / 46 (0.9), 8 clients 164 /
// 28 (0.0). Own HTTP loop with a worker pool: 1 client 220 (7.3) / 74 (3.5), 8 clients 279 / 99
// (2.0). A sleep and its wake-up cost more here than the user-space work: callgrind counts 141k /
// 54k instructions per PATCH / GET before, 130k / 48k after.
//
// 2026-12-17, load 1.5 to 2.5, medians of 5 one-second runs without the log daemon. A change
// waiting for its section's turn on a worker: 1 client 144-164 (4.7) / 59-71 (2.6), 8 clients
// 176-186 (5.5) / 46 (1.3). A change that waits in line without a thread, run on the service loop
// or on the thread that gives the turn back: 1 client 121-152 (3.5) / 49-61 (2.9), 8 clients
// 91-124 (2.5) / 41-53 (1.2). Most of what is left is the broker's round trip (libmosquitto wakes
// its network thread to send, and reads a message in three calls) and the thread wake-ups.
//
// 2026-12-17, load 2.5 to 17 (other builds beside it), three runs of medians of 5 each, without
// the log daemon. Before the loop thread refused waits: 1 client 186-223 / 93-111, 8 clients
// 168-225 / 60-71; after: 1 client 200-228 / 81-120, 8 clients 179-208 / 63-76. Summed over the
// runs PATCH over GET is 2.0 / 2.0 with 1 client and 3.1 / 2.8 with 8, where the GETs of eight
// clients share their wake-ups: the checks cost nothing that shows.
//
// 2026-12-17, load 3 to 6, two interleaved runs each, medians of 5, without the log daemon,
// before (one-at-a-time runs on workers, cached GETs on workers) / after (cached GETs on the loop,
// storage checked at each change): PATCH 1 client 169-180 / 185-189, 8 clients 153-155 / 161-163;
// GET 1 client 83-85 / 53-55, 8 clients 70-73 / 37-41. The GET lost its hand-over to a worker and
// back; PATCH over GET is now 3.3-3.4 with 1 client and 4.1-4.8 with 8, over the target.
//
// 2026-12-17, load 7 to 40 (other builds beside it), three interleaved runs each, medians of 5,
// without the log daemon, the build before the work on held workers and slots (d7af4ca) / after
// the route looked up once, a change and each section copy parsed once and no epoll calls for a
// quiet client while its change runs: PATCH 1 client 161-231 / 168-176, 8 clients 150-196 /
// 146-175; GET 1 client 89-102 / 33-42, 8 clients 57-63 / 26-32. The PATCH costs what it did, the
// cached GET a third; callgrind counts ~114k / ~40k instructions. What is left of the PATCH is
// mostly its broker round trip: libmosquitto's network thread wakes for the publish and for the
// answer (read in three calls), the loop for the verdict.
//
// 2026-12-18, load 18 to 22 (other builds beside it), two interleaved runs each, medians of 5,
// without the log daemon, the build before the bounded worker line and the turns each connection
// takes (645933f) / after: Quenta's CPU per request, PATCH 1 client 326-396 / 308-360 us, 8
// clients 298-325 / 253-301; GET 1 client 28-40 / 23-31, 8 clients 38-50 / 36-44. Requests/s
// PATCH 1 client 668-887 / 761-908, 8 clients 575-1304 / 1280-1319; GET 1 client 9.2k-21.4k /
// 20.0k-22.9k, 8 clients 12.0k-21.0k / 9.6k-22.0k. The bounds cost nothing that shows.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/system/SystemReady.h"
#include "common/text/Base64.h"
#include "log/Log.h"
#include "storage/FactoryDefaults.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::RawHttpClient;

constexpr int kMaxClients = 8;
// A verdict under load on a busy machine stays well within this.
constexpr int kAnswerWaitMs = 10000;

// What a process has spent so far: CPU seconds of all its threads (utime, stime) and the times
// its threads went to sleep (voluntary context switches), each a wake-up later; the machine's
// load moves the seconds, hardly the sleeps.
struct CpuTime {
    double user = 0;
    double system = 0;
    long sleeps = 0;
};

long SleepsOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long sleeps = 0;
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string status = test_support::ReadBytes(tasks + "/" + entry->d_name + "/status");
        const size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) {
            sleeps += strtol(status.c_str() + at + 26, nullptr, 10);
        }
    }
    closedir(folder);
    return sleeps;
}

CpuTime CpuOf(pid_t pid) {
    const std::string stat = test_support::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command's closing parenthesis start with the state (field 3).
    const size_t at = stat.rfind(')');
    CpuTime time;
    if (at == std::string::npos) {
        return time;
    }
    time.sleeps = SleepsOf(pid);
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const char* cursor = stat.c_str() + at + 1;
    for (int field = 3; field <= 15 && cursor != nullptr; ++field) {
        const double seconds = static_cast<double>(strtoull(cursor, nullptr, 10)) / tick;
        if (field == 14) {
            time.user = seconds;
        } else if (field == 15) {
            time.system = seconds;
        }
        cursor = strchr(cursor + 1, ' ');
    }
    return time;
}

// The log daemon's stand-in: a datagram socket bound at a path that reads the lines in batches
// and drops them. The sender blocks once a few datagrams wait, so the reading must keep up.
class LogListener {
public:
    ~LogListener() { Stop(); }

    bool Start(const std::string& path) {
        Stop();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return false;
        }
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        unlink(path.c_str());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Stop();
            return false;
        }
        path_ = path;
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // The socket goes with its path: the sender's next line fails and it connects again later.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
            path_.clear();
        }
    }
    bool Listening() const { return fd_ >= 0; }
    long Received() const { return received_.load(); }

private:
    void Run() {
        constexpr unsigned kBatch = 64;
        constexpr size_t kLine = 2048;
        std::vector<char> buffers(kBatch * kLine);
        std::array<iovec, kBatch> pieces{};
        std::array<mmsghdr, kBatch> messages{};
        for (unsigned i = 0; i < kBatch; ++i) {
            pieces[i] = {buffers.data() + i * kLine, kLine};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop_.load()) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) {
                continue;
            }
            const int n = recvmmsg(fd_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n > 0) {
                received_ += n;
            }
        }
    }

    int fd_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<long> received_{0};
    std::thread thread_;
};

// One client's kept-alive connection; a connection the server closed (its keep-alive wait between
// two benchmarks) is made again once.
class ApiClient {
public:
    explicit ApiClient(int port) : port_(port) {}

    // The answer's status; 0 when none came.
    int Ask(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connection_) {
                connection_ = std::make_unique<RawHttpClient>(port_);
            }
            if (connection_->connected() && connection_->Send(request)) {
                bool closed = false;
                const int status =
                    RawHttpClient::Status(connection_->ReadAnswer(kAnswerWaitMs, &closed));
                if (closed) {
                    connection_.reset();
                }
                if (status != 0) {
                    return status;
                }
            }
            connection_.reset();
        }
        return 0;
    }

private:
    int port_;
    std::unique_ptr<RawHttpClient> connection_;
};

std::string Request(const char* method, const std::string& authorization, const std::string& body) {
    std::string text = std::string(method) + " /v1/ports HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "Authorization: Basic " + authorization + "\r\n";
    if (!body.empty()) {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    return text + "\r\n" + body;
}

// The device root, the broker, the intercom with its board and Quenta, made once; one connection
// and one list of request times per client.
class Bench {
public:
    static Bench& Get() {
        static Bench bench;
        return bench;
    }
    const std::string& Error() const { return error_; }
    pid_t QuentaPid() const { return quenta_.Pid(); }
    pid_t IntercomPid() const { return intercom_.Pid(); }
    ApiClient& Client(int index) { return *clients_[static_cast<size_t>(index)]; }
    std::vector<double>& Times(int index) { return times_[static_cast<size_t>(index)]; }
    // Quenta's CPU per changing PATCH of the last run with that many clients and log daemon.
    double& PatchCpu(int threads, bool log) { return patchCpu_[log ? 1 : 0][threads]; }
    const std::string& GetRequest() const { return get_; }
    // Client index's next change: its own two https ports in turn, which no other client sends,
    // so each one differs from the stored value whoever changed it last.
    const std::string& NextPatch(int index) {
        const auto i = static_cast<size_t>(index);
        turn_[i] = !turn_[i];
        return patches_[i][turn_[i] ? 0 : 1];
    }

    // Whether the log daemon is there and Quenta's lines reach it.
    bool LogReached() const { return logReached_; }
    // The log daemon there or not (from one thread); false when it is there but Quenta's lines do
    // not reach it.
    bool Listen(bool on) {
        if (!error_.empty()) {
            return false;
        }
        if (!on) {
            listener_.Stop();
            logReached_ = false;
            return true;
        }
        if (listener_.Listening() && logReached_) {
            return true;
        }
        logReached_ = listener_.Start(root_ + "/dev/log");
        // Quenta tries its log socket again at most once a second; any request writes lines.
        ApiClient probe(port_);
        const long before = listener_.Received();
        logReached_ = logReached_ && test_support::WaitUntil(
                                         [&] {
                                             probe.Ask(get_);
                                             return listener_.Received() > before;
                                         },
                                         5000);
        return logReached_;
    }

    ~Bench() {
        listener_.Stop();
        quenta_.Stop(10000);
        intercom_.Stop(10000);
        if (readySet_) {
            SetSystemReady(false);
        }
        RemoveSharedMemory();
        if (hadShm_) {
            setenv("PANEL_SHM_PREFIX", previousShm_.c_str(), 1);
        } else {
            unsetenv("PANEL_SHM_PREFIX");
        }
    }

private:
    Bench() {
        // This process's own log lines (the factory-defaults reader's) stay off the system log.
        SetSystemLogEnabled(false);
        if (const char* shm = getenv("PANEL_SHM_PREFIX")) {
            hadShm_ = true;
            previousShm_ = shm;
        }
        if (!device_.Ready()) {
            error_ = "no device root";
            return;
        }
        root_ = device_.Path();
        std::string password;
        if (mkdir((root_ + "/dev").c_str(), 0755) != 0 ||
            mkdir((root_ + "/.hostdev").c_str(), 0755) != 0 ||
            !FactoryDefault("api_user_password", password)) {
            error_ = "device root not prepared";
            return;
        }
        const std::string login = "api_user:" + password;
        const std::string authorization = b64encode(login.data(), login.size());
        get_ = Request("GET", authorization, "");
        for (size_t i = 0; i < kMaxClients; ++i) {
            for (size_t k = 0; k < 2; ++k) {
                const int port = static_cast<int>((k == 0 ? 8443 : 9443) + i);
                patches_[i][k] = Request("PATCH", authorization,
                                         "{\"https_port\":" + std::to_string(port) + "}");
            }
        }
        if (!broker_.Start(error_)) {
            return;
        }
        shm_ = "qpb" + std::to_string(getpid()) + "_";
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        intercom_.UseQuietBoard(BOARD_SIMULATOR, root_ + "/dev/ttyUSB0", root_ + "/board.log");
        intercom_.Start(root_ + "/intercom.log");
        if (!intercom_.WaitLog("[I] OnConnect", 1, 30000)) {
            error_ = "the intercom did not come onto the broker";
            return;
        }
        readySet_ = true;
        SetSystemReady(true);
        port_ = PickFreePort();
        quenta_.Start(root_ + "/quenta.log", {{"PANEL_HTTP_PORT", std::to_string(port_)}},
                      QuentaPrefix());
        for (size_t i = 0; i < kMaxClients; ++i) {
            clients_[i] = std::make_unique<ApiClient>(port_);
        }
        // Up once the ports section is cached.
        if (!test_support::WaitUntil(
                [this] { return !quenta_.Running() || Client(0).Ask(get_) == 200; }, 60000) ||
            !quenta_.Running()) {
            error_ = "Quenta did not serve GET /v1/ports";
        }
    }

    // The segments the programs made under this run's prefix.
    void RemoveSharedMemory() const {
        if (shm_.empty()) {
            return;
        }
        std::vector<std::string> names;
        if (DIR* folder = opendir("/dev/shm")) {
            while (const dirent* entry = readdir(folder)) {
                if (strncmp(entry->d_name, shm_.c_str(), shm_.size()) == 0) {
                    names.push_back(std::string("/") + entry->d_name);
                }
            }
            closedir(folder);
        }
        for (const std::string& name : names) {
            shm_unlink(name.c_str());
        }
    }

    // What Quenta runs under: its own /dev/log, then the wrapper the environment names.
    std::vector<std::string> QuentaPrefix() const {
        std::vector<std::string> prefix = OwnLogPrefix();
        if (const char* wrapper = getenv("QUENTA_PATCH_BENCH_WRAPPER")) {
            std::istringstream words(wrapper);
            std::vector<std::string> program;
            for (std::string word; words >> word;) {
                program.push_back(word);
            }
            // By an absolute path: without the namespace nothing searches PATH.
            if (!program.empty() && program[0][0] != '/') {
                program[0] = child_process::FindProgram(program[0]);
            }
            prefix.insert(prefix.end(), program.begin(), program.end());
        }
        return prefix;
    }

    // unshare and sh in front of Quenta: a mount namespace where /dev holds links to the real
    // one, and /dev/log one to <root>/dev/log. Empty when this process cannot make one; a trial
    // run shows it.
    std::vector<std::string> OwnLogPrefix() const {
        const std::string unshare = child_process::FindProgram("unshare");
        if (unshare.empty()) {
            return {};
        }
        const char* script = R"(set -e
r=$1
shift
mount --rbind /dev "$r/.hostdev"
mount -t tmpfs -o mode=0755 quenta-dev /dev
for entry in "$r"/.hostdev/* "$r"/.hostdev/.[!.]*; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then ln -s "$entry" /dev/; fi
done
ln -sfn "$r/dev/log" /dev/log
exec "$@")";
        const std::vector<std::string> prefix = {
            unshare, "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", root_};
        std::vector<std::string> trial = prefix;
        trial.emplace_back("/bin/true");
        std::string output;
        return child_process::RunToEnd(trial, output) == 0 ? prefix : std::vector<std::string>();
    }

    BenchDevice device_;
    BenchBroker broker_;
    std::string root_;
    std::string error_;
    std::string shm_;
    bool hadShm_ = false;
    std::string previousShm_;
    bool readySet_ = false;
    ProgramUnderTest intercom_{INTERCOM_PROGRAM};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int port_ = 0;
    LogListener listener_;
    bool logReached_ = false;
    std::string get_;
    std::array<std::array<std::string, 2>, kMaxClients> patches_;
    std::array<bool, kMaxClients> turn_{};
    std::array<std::unique_ptr<ApiClient>, kMaxClients> clients_;
    std::array<std::vector<double>, kMaxClients> times_;
    std::array<std::array<double, kMaxClients + 1>, 2> patchCpu_{};
};

// Before the threads of a run start: the programs up and the log daemon as range(0) says.
void Prepare(const benchmark::State& state) {
    Bench::Get().Listen(state.range(0) != 0);
}

double Percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// Each thread is one client asking in a loop; thread 0 reports for all once every loop is over.
// patch: a changing PATCH, whose CPU per request a GET's run compares its own with.
template <class Ask>
void Measured(benchmark::State& state, int expected, bool patch, Ask ask) {
    Bench& bench = Bench::Get();
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    if (state.range(0) != 0 && !bench.LogReached()) {
        state.SkipWithError("Quenta's log lines do not reach the listener");
        return;
    }
    const int index = state.thread_index();
    std::vector<double>& times = bench.Times(index);
    times.clear();
    ApiClient& client = bench.Client(index);
    const CpuTime quentaBefore = index == 0 ? CpuOf(bench.QuentaPid()) : CpuTime();
    const CpuTime intercomBefore = index == 0 ? CpuOf(bench.IntercomPid()) : CpuTime();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const int status = ask(bench, client, index);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (status != expected) {
            const std::string error = "answer " + std::to_string(status);
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (index != 0 || state.error_occurred()) {
        return;
    }
    // Every thread's loop is over here.
    const CpuTime quenta = CpuOf(bench.QuentaPid());
    const CpuTime intercom = CpuOf(bench.IntercomPid());
    std::vector<double> all;
    for (int i = 0; i < state.threads(); ++i) {
        all.insert(all.end(), bench.Times(i).begin(), bench.Times(i).end());
    }
    const double requests = static_cast<double>(std::max<size_t>(all.size(), 1));
    state.counters["p50_us"] = Percentile(all, 0.50);
    state.counters["p99_us"] = Percentile(all, 0.99);
    const double perRequest = 1e6 / requests;
    const double quentaSystem = quenta.system - quentaBefore.system;
    const double quentaCpu = (quenta.user - quentaBefore.user + quentaSystem) * perRequest;
    state.counters["quenta_cpu_us"] = quentaCpu;
    double& patchCpu = bench.PatchCpu(state.threads(), state.range(0) != 0);
    if (patch) {
        patchCpu = quentaCpu;
    } else if (patchCpu > 0 && quentaCpu > 0) {
        state.counters["patch_to_get_cpu"] = patchCpu / quentaCpu;
    }
    state.counters["quenta_sys_us"] = quentaSystem * perRequest;
    state.counters["quenta_sleeps"] =
        static_cast<double>(quenta.sleeps - quentaBefore.sleeps) / requests;
    state.counters["intercom_cpu_us"] =
        (intercom.user - intercomBefore.user + intercom.system - intercomBefore.system) *
        perRequest;
}

void BM_PatchPorts(benchmark::State& state) {
    Measured(state, 204, true, [](Bench& bench, ApiClient& client, int index) {
        return client.Ask(bench.NextPatch(index));
    });
}

void BM_GetPorts(benchmark::State& state) {
    Measured(state, 200, false,
             [](Bench& bench, ApiClient& client, int) { return client.Ask(bench.GetRequest()); });
}

// The shape every case shares: one and eight clients, real time, microseconds.
void Shape(benchmark::internal::Benchmark* bench) {
    bench->ArgName("log")->Setup(Prepare)->Threads(1)->Threads(8)->UseRealTime()->Unit(
        benchmark::kMicrosecond);
}

}  // namespace

// Without the log daemon, then with it, so that it starts and stops once.
BENCHMARK(BM_PatchPorts)->Arg(0)->Apply(Shape);
BENCHMARK(BM_GetPorts)->Arg(0)->Apply(Shape);
BENCHMARK(BM_PatchPorts)->Arg(1)->Apply(Shape);
BENCHMARK(BM_GetPorts)->Arg(1)->Apply(Shape);

BENCHMARK_MAIN();
