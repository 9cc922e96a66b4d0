// The REST side's aliases client against the intercom program holding a full directory: the three
// page walks, a search of the last apartment, one apartment added, one item updated, one apartment
// deleted by its id, the alias walk again after those changes and the whole directory deleted,
// each with the page requests sent, the CPU time and peak resident set of both sides and the
// intercom's resident set before and after. ALIASES_BENCH_COUNT aliases (default
// 2000, so that the sanitizer pass stays short; 50000 is the directory's limit), half of them
// apartments with a number and a key, the other half the same apartments' codes; one apartment in
// 25 is on a handset line and has its line settings.
// Release, shared 8-vCPU VM, 2026-12-14, 50000: each alias walk 51.5 s, 5000 requests (client 2.7
// CPU-s, 47 MiB; intercom 46.7 CPU-s, 63 MiB); settings 105 ms, 100; filter 131 ms; add 64 ms.
// 2026-12-15, directory held in memory with an index, 150 a page (VM under heavy load): alias walk
// 75 ms / 0.55 s / 1.45 s at 5000 / 20000 / 50000, 34 / 134 / 334 requests (intercom 0.02 / 0.11 /
// 0.32 CPU-s, 15 / 29 / 39 MiB); filter 3.0 / 1.1 / 2.3 ms; add 50 / 94 / 144 ms.
// 2026-12-16, 50000, Release: before a change the intercom peaks at 19.8 MiB in a walk. When an
// update or a delete decoded the whole directory, the add step peaked at 68 MiB and the intercom
// kept 62 MiB for good (the next walk peaked there too). With changes made on the checked body
// through its index, the look-ups let go before the new body is written and the freed memory
// given back: add 19.8 to 23.7 MiB (the first change of a run decodes the 1000 line settings),
// update 19.2, delete by id 19.2, delete all 19.3; resident after each at most 19.9, and the walk
// after them peaks at 19.9.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/runtime/MqttConnection.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"
#include "storage/CallersAliasesList.h"
#include "tests/support/ProgramUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

// The intercom's resident memory with a full directory stays under this during any step, a
// change included (checked in builds without the sanitizers, whose memory is not the program's).
constexpr double kFullDirectoryPeakMiB = 24.0;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakChecked = false;
#else
constexpr bool kPeakChecked = true;
#endif

// One apartment in this many is on a handset line (call type 1), so 25000 apartments give the
// 1000 line settings the intercom keeps at most.
constexpr int kLineApartmentEvery = 25;

int AliasCount() {
    const char* text = getenv("ALIASES_BENCH_COUNT");
    int count = text != nullptr ? atoi(text) : 2000;
    count = std::clamp(count, 2, CallersAliasesList::kLimit);
    return count - count % 2;
}

struct Apartment {
    std::string key;
    std::string value;
    int callType = 0;
    std::string card;
    std::string code;
};

Apartment ApartmentOf(int n) {
    Apartment a;
    a.key = std::to_string(100 + n);
    a.callType = n % kLineApartmentEvery == 0 ? 1 : 0;
    const std::string sip = std::to_string(200000 + n);
    a.value = a.callType == 1 ? std::to_string(1 + n % 1000) + ";" + sip : sip;
    char card[15];
    // Odd multiplier modulo 2^48: distinct card numbers that do not follow one another.
    snprintf(card, sizeof card, "04%012llX",
             (static_cast<unsigned long long>(n) * 0x9E3779B97ull) & 0xFFFFFFFFFFFFull);
    a.card = card;
    a.code = std::to_string(100000 + n);
    return a;
}

// An apartment as the API gives it: one item with its key, numbers, card and code, door 1.
ApiAlias ApiAliasOf(const Apartment& a) {
    ApiAlias alias;
    alias.key = a.key;
    alias.callType = a.callType;
    SplitAliasValue(a.value, a.callType, alias.sipNumber, alias.analogNumber);
    alias.rfids = {a.card};
    alias.accessCodes = {{a.code, 0}};
    alias.doorAccess = {1};
    return alias;
}

// The directory's file, written by the list itself: per apartment an item with the numbers and
// the key, then one with the code.
bool WriteAliasFile(int count) {
    CallersAliasesList list;
    for (int n = 0; n < count / 2; ++n) {
        const Apartment a = ApartmentOf(n);
        list.items.push_back(new CallerAlias(a.key.c_str(), a.value.c_str(),
                                             static_cast<unsigned char>(a.callType), "",
                                             a.card.c_str(), 1, 0));
        list.items.push_back(new CallerAlias(
            a.key.c_str(), "", static_cast<unsigned char>(a.callType), a.code.c_str(), "", 1, 0));
    }
    return list.Store();
}

// CPU seconds and peak resident set of a process ("self" or a pid); the peak can be reset.
class ProcessUsage {
public:
    explicit ProcessUsage(std::string pid) : dir_("/proc/" + pid) {}
    void ResetPeak() const { std::ofstream(dir_ + "/clear_refs") << "5"; }
    double PeakMiB() const { return StatusMiB("VmHWM:"); }
    double ResidentMiB() const { return StatusMiB("VmRSS:"); }
    double CpuSeconds() const {
        std::ifstream file(dir_ + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis: state is 3, utime 14, stime 15.
        size_t at = stat.rfind(')');
        if (at == std::string::npos) {
            return 0;
        }
        std::istringstream fields(stat.substr(at + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) {
                ticks += std::stoull(field);
            }
        }
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    double StatusMiB(const char* field) const {
        std::ifstream status(dir_ + "/status");
        std::string line;
        const size_t length = strlen(field);
        while (std::getline(status, line)) {
            if (line.compare(0, length, field) == 0) {
                return atof(line.c_str() + length) / 1024.0;
            }
        }
        return 0;
    }

    std::string dir_;
};

double OwnCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the client's requests as the broker hands them on.
class RequestCounter {
public:
    static constexpr const char* kTopics[] = {
        "aliases/list/retrieve", "aliases/settings/list/retrieve",
        "aliases/filter/alias",  "aliases/add",
        "aliases/update",        "aliases/delete_from_api"};

    bool Start(int port) {
        mosquitto_lib_init();
        client_ = mosquitto_new("aliases-client-bench-counter", true, this);
        if (client_ == nullptr) {
            return false;
        }
        mosquitto_message_callback_set(client_, &RequestCounter::OnMessage);
        mosquitto_subscribe_callback_set(client_, &RequestCounter::OnSubscribe);
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
            return false;
        }
        for (const char* topic : kTopics) {
            mosquitto_subscribe(client_, nullptr, topic, 0);
        }
        mosquitto_loop_start(client_);
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [this] { return subscribed_ >= std::size(kTopics); });
    }
    ~RequestCounter() {
        if (client_ != nullptr) {
            mosquitto_disconnect(client_);
            mosquitto_loop_stop(client_, true);
            mosquitto_destroy(client_);
        }
        mosquitto_lib_cleanup();
    }
    long Count(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[topic];
    }
    // The count once it has held still for a moment: the last request may still be on its way.
    long Settled(const std::string& topic) {
        long last = Count(topic);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            long now = Count(topic);
            if (now == last) {
                return now;
            }
            last = now;
        }
        return last;
    }

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* counter = static_cast<RequestCounter*>(self);
        std::lock_guard<std::mutex> lock(counter->mutex_);
        ++counter->counts_[message->topic];
    }
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*) {
        auto* counter = static_cast<RequestCounter*>(self);
        std::lock_guard<std::mutex> lock(counter->mutex_);
        ++counter->subscribed_;
        counter->changed_.notify_all();
    }

    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t subscribed_ = 0;
    std::map<std::string, long> counts_;
};

// The device root with the directory on file, a broker, the intercom (a child process, or its
// aliases service in this process when the program is not built) and the client, made once.
class Bench {
public:
    static Bench& Get() {
        static Bench bench;
        return bench;
    }
    const std::string& Error() const { return error_; }
    int Count() const { return count_; }
    // Every page answer reads this file whole.
    double FileMiB() const { return fileMiB_; }
    AliasesClient& Client() { return *client_; }
    RequestCounter& Counter() { return counter_; }
    // Null when the intercom's service runs in this process.
    const ProcessUsage* Intercom() const { return intercomUsage_.get(); }

    ~Bench() {
        if (intercom_) {
            intercom_->Stop();
        }
        if (board_) {
            board_->Stop();
        }
    }

private:
    Bench() : count_(AliasCount()) {
        SetSystemLogEnabled(false);
        if (!device_.Ready()) {
            error_ = "no device root";
            return;
        }
        if (!WriteAliasFile(count_)) {
            error_ = "alias file not written";
            return;
        }
        struct stat file {};
        if (stat((device_.Path() + "/storage0/CallersAliasesV1.dat").c_str(), &file) == 0) {
            fileMiB_ = static_cast<double>(file.st_size) / (1024.0 * 1024.0);
        }
        if (!broker_.Start(error_)) {
            return;
        }
        if (!counter_.Start(broker_.Port())) {
            error_ = "request counter not subscribed";
            return;
        }
        const std::string shm = "acb" + std::to_string(getpid()) + "_";
        setenv("PANEL_SHM_PREFIX", shm.c_str(), 1);
        if (!StartIntercom()) {
            return;
        }
        client_ = std::make_unique<AliasesClient>(clientConnection_);
        clientConnection_->Start("Quenta");
        // Both sides are subscribed once a search of the first apartment is answered.
        AliasesClientWaits quick;
        quick.filterMs = 1000;
        AliasesClient probe(clientConnection_, quick);
        const std::string first = ApartmentOf(0).key;
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (probe.FilterAliases(first, AliasFilter::Alias).empty()) {
            if (Clock::now() > end) {
                error_ = "the intercom did not answer";
                return;
            }
        }
    }

    bool StartIntercom() {
#if defined(INTERCOM_PROGRAM) && defined(BOARD_SIMULATOR)
        if (access(INTERCOM_PROGRAM, X_OK) == 0 && access(BOARD_SIMULATOR, X_OK) == 0) {
            // The program comes onto the broker once the board on its serial link has answered.
            board_ = std::make_unique<ProgramUnderTest>();
            board_->StartCommand(device_.Path() + "/board.log",
                                 {BOARD_SIMULATOR, "--link", device_.Path() + "/dev/ttyUSB0",
                                  "--mode-flags-interval", "0"});
            if (!board_->WaitLog("ready", 1, 10000)) {
                error_ = "board simulator did not start";
                return false;
            }
            intercom_ = std::make_unique<ProgramUnderTest>(INTERCOM_PROGRAM);
            intercom_->Start(device_.Path() + "/intercom.log");
            intercomUsage_ = std::make_unique<ProcessUsage>(std::to_string(intercom_->Pid()));
            return true;
        }
#endif
        settings_ = std::make_unique<GeneralSettingsService>(serviceConnection_, 60000, 60000);
        aliases_ = std::make_unique<CallersAliasesService>(serviceConnection_, *settings_);
        serviceConnection_.Start("ZorIntercomeV1");
        return true;
    }

    int count_;
    double fileMiB_ = 0;
    BenchDevice device_;
    BenchBroker broker_;
    std::string error_;
    RequestCounter counter_;
    std::unique_ptr<ProgramUnderTest> board_;
    std::unique_ptr<ProgramUnderTest> intercom_;
    std::unique_ptr<ProcessUsage> intercomUsage_;
    MqttConnection serviceConnection_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<CallersAliasesService> aliases_;
    std::shared_ptr<MqttConnection> clientConnection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<AliasesClient> client_;
};

// Runs the benchmark's loop with the requests on `topic` and both sides' CPU time and peak
// resident set around it, as counters per iteration. `prepare` runs untimed before each step, its
// CPU time left out of both sides'; either gives false for a wrong result.
template <class Prepare, class Step>
void Measured(benchmark::State& state, const char* topic, Prepare prepare, Step step) {
    Bench& bench = Bench::Get();
    if (!bench.Error().empty()) {
        state.SkipWithError(bench.Error().c_str());
        return;
    }
    const ProcessUsage self("self");
    const ProcessUsage* intercom = bench.Intercom();
    // What the intercom holds before the step: a change before it must not have left more.
    const double residentBefore = intercom != nullptr ? intercom->ResidentMiB() : 0;
    auto intercomCpu = [intercom] { return intercom != nullptr ? intercom->CpuSeconds() : 0.0; };
    double clientCpu = -OwnCpuSeconds();
    double serverCpu = -intercomCpu();
    const long requestsBefore = bench.Counter().Count(topic);
    self.ResetPeak();
    if (intercom != nullptr) {
        intercom->ResetPeak();
    }
    for (auto _ : state) {
        if (!prepare(state, clientCpu, serverCpu) || !step(bench.Client())) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    clientCpu += OwnCpuSeconds();
    serverCpu += intercomCpu();
    const double requests = static_cast<double>(bench.Counter().Settled(topic) - requestsBefore);
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state.counters["aliases"] = bench.Count();
    state.counters["file_MiB"] = bench.FileMiB();
    state.counters["requests"] = benchmark::Counter(requests, perIteration);
    state.counters["client_cpu_s"] = benchmark::Counter(clientCpu, perIteration);
    state.counters["client_VmHWM_MiB"] = self.PeakMiB();
    if (intercom != nullptr) {
        state.counters["intercom_cpu_s"] = benchmark::Counter(serverCpu, perIteration);
        state.counters["intercom_VmHWM_MiB"] = intercom->PeakMiB();
        state.counters["intercom_VmRSS_before_MiB"] = residentBefore;
        state.counters["intercom_VmRSS_after_MiB"] = intercom->ResidentMiB();
        if (kPeakChecked && bench.Count() == CallersAliasesList::kLimit &&
            intercom->PeakMiB() > kFullDirectoryPeakMiB) {
            const std::string error = "the intercom's peak resident set is above 24 MiB: " +
                                      std::to_string(intercom->PeakMiB());
            state.SkipWithError(error.c_str());
        }
    } else {
        state.counters["intercom_in_process"] = 1;
    }
}

template <class Step>
void Measured(benchmark::State& state, const char* topic, Step step) {
    Measured(
        state, topic, [](benchmark::State&, double&, double&) { return true; }, step);
}

// An untimed preparation, its CPU time taken off both sides' sums.
template <class Work>
bool Untimed(benchmark::State& state, double& clientCpu, double& serverCpu, Work work) {
    state.PauseTiming();
    const ProcessUsage* intercom = Bench::Get().Intercom();
    const double own = OwnCpuSeconds();
    const double server = intercom != nullptr ? intercom->CpuSeconds() : 0;
    const bool done = work();
    clientCpu -= OwnCpuSeconds() - own;
    serverCpu -= (intercom != nullptr ? intercom->CpuSeconds() : 0) - server;
    state.ResumeTiming();
    return done;
}

void BM_LoadAllAliases(benchmark::State& state) {
    const size_t apartments = static_cast<size_t>(AliasCount() / 2);
    Measured(state, "aliases/list/retrieve", [apartments](AliasesClient& client) {
        return client.LoadAllAliases().size() == apartments;
    });
}

void BM_LoadAllAccessKeys(benchmark::State& state) {
    const size_t aliases = static_cast<size_t>(AliasCount());
    Measured(state, "aliases/list/retrieve", [aliases](AliasesClient& client) {
        return client.LoadAllAccessKeys().size() == aliases;
    });
}

void BM_LoadAllAliasSettings(benchmark::State& state) {
    const int apartments = AliasCount() / 2;
    const size_t lines = static_cast<size_t>(
        std::min((apartments + kLineApartmentEvery - 1) / kLineApartmentEvery, 1000));
    Measured(state, "aliases/settings/list/retrieve", [lines](AliasesClient& client) {
        return client.LoadAllAliasSettings().size() == lines;
    });
}

void BM_FilterLastApartment(benchmark::State& state) {
    const std::string key = ApartmentOf(AliasCount() / 2 - 1).key;
    Measured(state, "aliases/filter/alias", [&key](AliasesClient& client) {
        return client.FilterAliases(key, AliasFilter::Alias).size() == 2;
    });
}

// The last apartment goes and comes back as one item with its key and code; the removal is not
// timed.
void BM_AddAliasRoundTrip(benchmark::State& state) {
    const ApiAlias alias = ApiAliasOf(ApartmentOf(AliasCount() / 2 - 1));
    Measured(
        state, "aliases/add",
        [&alias](benchmark::State& s, double& clientCpu, double& serverCpu) {
            return Untimed(s, clientCpu, serverCpu, [&alias] {
                return Bench::Get().Client().RemoveAliasByKey(alias.key, "admin") ==
                       DirectoryOutcome::kDone;
            });
        },
        [&alias](AliasesClient& client) { return client.AddAlias(alias, "admin") == 0; });
}

// The code item of the last apartment changes its doors (1 and 2 in turn): one update of one item
// in a full directory.
void BM_UpdateAliasDoors(benchmark::State& state) {
    const Apartment a = ApartmentOf(AliasCount() / 2 - 1);
    auto item = [&a](int doors) {
        return "{\"k\":\"" + a.key + "\",\"v\":\"\",\"ct\":" + std::to_string(a.callType) +
               ",\"uc\":\"" + a.code + "\",\"akc\":\"\",\"os\":" + std::to_string(doors) +
               ",\"dtuc\":0}";
    };
    int doors = 1;
    Measured(state, "aliases/update", [&](AliasesClient& client) {
        const int next = doors == 1 ? 2 : 1;
        if (client.UpdateAliasRecord(item(doors), item(next), "admin") != DirectoryOutcome::kDone) {
            return false;
        }
        doors = next;
        return true;
    });
    // The directory as it was for the benches after this one.
    if (doors != 1) {
        Bench::Get().Client().UpdateAliasRecord(item(doors), item(1), "admin");
    }
}

// The first apartment is deleted by its id (both its items go); it comes back untimed.
void BM_DeleteApartmentById(benchmark::State& state) {
    const Apartment a = ApartmentOf(0);
    const ApiAlias alias = ApiAliasOf(a);
    Measured(
        state, "aliases/delete_from_api",
        [&alias](benchmark::State& s, double& clientCpu, double& serverCpu) {
            return Untimed(s, clientCpu, serverCpu, [&alias] {
                AliasesClient& client = Bench::Get().Client();
                return !client.FilterAliases(alias.key, AliasFilter::Alias).empty() ||
                       client.AddAlias(alias, "admin") == 0;
            });
        },
        [&a](AliasesClient& client) {
            // The verdict names how many items went; none is a wrong result.
            int32_t removed = 0;
            return client.DeleteApartments({a.key}, "admin", removed) == DirectoryOutcome::kDone &&
                   removed > 0;
        });
    // The directory whole again for the benches after this one.
    AliasesClient& client = Bench::Get().Client();
    if (client.FilterAliases(alias.key, AliasFilter::Alias).empty()) {
        client.AddAlias(alias, "admin");
    }
}

// After the changes above, the whole directory walked again: the intercom's peak must be that of
// the first walk, not of a change made before it.
void BM_LoadAllAliasesAfterChanges(benchmark::State& state) {
    BM_LoadAllAliases(state);
}

// Last, as nothing is left after it: the whole directory deleted at once.
void BM_DeleteAll(benchmark::State& state) {
    Measured(state, "aliases/delete_from_api", [](AliasesClient& client) {
        return client.DeleteAllAliasesFromApi("admin") == DirectoryOutcome::kDone;
    });
}

}  // namespace

BENCHMARK(BM_LoadAllAliases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAllAccessKeys)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAllAliasSettings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterLastApartment)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddAliasRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateAliasDoors)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteApartmentById)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAllAliasesAfterChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
