// The general settings service under a burst of distinct sets, beside a bare libmosquitto client
// that answers each message with one publish, both on one loopback broker in one run; the two
// sides take turns, a burst each per iteration.
//
// Counted per side: sets per second (from the first set sent to the last answer received) and CPU
// per set. The CPU is this process's (CLOCK_PROCESS_CPUTIME_ID) over the burst: the side's
// network thread, the threads it wakes (the delayed store's timer) and its log lines, nothing
// else, because the load client runs as a process of its own (this program started again with
// --load-client) and the broker is a third one. The side not in turn sits idle meanwhile.
// The ratios are the service's figure over the bare one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/BenchBroker.h"
#include "bench/support/BenchDevice.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "shared/settings/IncomingSettings.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The bare side's topics, apart from the service's so that each message has one taker.
const char* const kEchoSet = "bench/echo/set";
const char* const kEchoGet = "bench/echo/get";
const char* const kLoadClientFlag = "--load-client=";

constexpr auto kBurstTimeout = std::chrono::seconds(30);

// The set message of the incoming section with that own number, as a settings client sends it.
std::string IncomingSet(long number) {
    auto* model = new IncomingSettings(nullptr);
    model->ownNumber->SetValue(std::to_string(number).c_str());
    SettingsChangeModel envelope("bench", CHANGE_ORIGIN_WEB, model);
    std::string text(static_cast<size_t>(envelope.GetSize()) + 1, '\0');
    text.resize(
        static_cast<size_t>(envelope.ToJsonString(&text[0], static_cast<int>(text.size()))));
    return text;
}

// What both the service's answer and the echo carry for a set of that number.
std::string NumberMark(long number) {
    return "\"ownNumber\":\"" + std::to_string(number) + "\"";
}

// ---- The load client (its own process) ----
//
// Commands on stdin, one line each, answers on stdout:
//   "P <s|e> <count> <window> <first number>"  makes the sets, answers "R"
//   "G"  sends them (at most window unanswered, 0: no limit) and waits for the answer to the
//        last one; answers "D <answers received>" or "F <reason>"
//   "S"  waits for the service's first publication of the section, live or retained: the service
//        subscribed before it published, so from then on it takes the sets; answers "R"
//   "Q"  ends it.
struct LoadState {
    std::mutex mutex;
    std::condition_variable changed;
    int subscriptions = 0;
    bool servicePublished = false;
    std::string answerTopic;
    std::string lastMark;
    long answers = 0;
    bool lastSeen = false;
};

void LoadOnConnect(mosquitto* mosq, void*, int rc) {
    if (rc == 0) {
        mosquitto_subscribe(mosq, nullptr, Topic(TOPIC_SETTINGS_INCOMING_GET), 0);
        mosquitto_subscribe(mosq, nullptr, kEchoGet, 0);
    }
}

void LoadOnSubscribe(mosquitto*, void* user, int, int, const int*) {
    auto* load = static_cast<LoadState*>(user);
    std::lock_guard<std::mutex> lock(load->mutex);
    ++load->subscriptions;
    load->changed.notify_all();
}

void LoadOnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto* load = static_cast<LoadState*>(user);
    std::lock_guard<std::mutex> lock(load->mutex);
    if (strcmp(message->topic, Topic(TOPIC_SETTINGS_INCOMING_GET)) == 0) {
        load->servicePublished = true;
        load->changed.notify_all();
    }
    if (load->answerTopic != message->topic) {
        return;
    }
    ++load->answers;
    std::string_view payload(static_cast<const char*>(message->payload),
                             static_cast<size_t>(message->payloadlen));
    if (payload.find(load->lastMark) != std::string_view::npos) {
        load->lastSeen = true;
    }
    load->changed.notify_all();
}

void Reply(const std::string& line) {
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

int RunLoadClient(int port) {
    LoadState load;
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, &load);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, LoadOnConnect);
    mosquitto_subscribe_callback_set(mosq, LoadOnSubscribe);
    mosquitto_message_callback_set(mosq, LoadOnMessage);
    bool up = mosquitto_connect(mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
    if (up) {
        std::unique_lock<std::mutex> lock(load.mutex);
        up = load.changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return load.subscriptions == 2; });
    }
    Reply(up ? "R" : "F load client not subscribed");

    std::vector<std::string> sets;
    std::string setTopic;
    long window = 0;
    char line[256];
    while (up && fgets(line, sizeof line, stdin) != nullptr) {
        if (line[0] == 'P') {
            char side = 0;
            long count = 0;
            long first = 0;
            if (sscanf(line, "P %c %ld %ld %ld", &side, &count, &window, &first) != 4 ||
                count < 1) {
                Reply("F bad command");
                continue;
            }
            setTopic = side == 's' ? Topic(TOPIC_SETTINGS_INCOMING_SET) : kEchoSet;
            sets.clear();
            for (long i = 0; i < count; ++i) {
                sets.push_back(IncomingSet(first + i));
            }
            std::lock_guard<std::mutex> lock(load.mutex);
            load.answerTopic = side == 's' ? Topic(TOPIC_SETTINGS_INCOMING_GET) : kEchoGet;
            load.lastMark = NumberMark(first + count - 1);
            load.answers = 0;
            load.lastSeen = false;
            Reply("R");
        } else if (line[0] == 'G') {
            bool ok = true;
            for (size_t i = 0; ok && i < sets.size(); ++i) {
                if (window > 0) {
                    std::unique_lock<std::mutex> lock(load.mutex);
                    ok = load.changed.wait_for(lock, kBurstTimeout, [&] {
                        return static_cast<long>(i) - load.answers < window;
                    });
                }
                // QoS 0: the sides subscribe with QoS 0, so they get the same either way, and
                // the load client keeps no in-flight window of its own.
                ok = ok && mosquitto_publish(mosq, nullptr, setTopic.c_str(),
                                             static_cast<int>(sets[i].size()), sets[i].data(), 0,
                                             false) == MOSQ_ERR_SUCCESS;
            }
            std::unique_lock<std::mutex> lock(load.mutex);
            ok = ok && load.changed.wait_for(lock, kBurstTimeout, [&] { return load.lastSeen; });
            Reply(ok ? "D " + std::to_string(load.answers)
                     : "F no answer to the last set (" + std::to_string(load.answers) +
                           " answers)");
        } else if (line[0] == 'S') {
            std::unique_lock<std::mutex> lock(load.mutex);
            bool seen = load.changed.wait_for(lock, std::chrono::seconds(10),
                                              [&] { return load.servicePublished; });
            Reply(seen ? "R" : "F the service published nothing");
        } else if (line[0] == 'Q') {
            break;
        }
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return up ? 0 : 1;
}

// ---- The benchmark's side of the load client ----

class LoadProcess {
public:
    ~LoadProcess() {
        if (pid_ > 0) {
            Send("Q");
        }
        if (toChild_ >= 0) {
            close(toChild_);
            close(fromChild_);
        }
        if (pid_ <= 0) {
            return;
        }
        auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(2000);
        }
    }

    bool Start(int port, std::string& error) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return false;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            error = "pipe failed";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string flag = kLoadClientFlag + std::to_string(port);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, flag.data(), nullptr};
        int rc = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error = "cannot start the load client";
            return false;
        }
        return Expect("R", error);
    }

    bool WaitServicePublished(std::string& error) { return Send("S") && Expect("R", error); }

    bool Prepare(char side, long count, long window, long first, std::string& error) {
        std::string command = "P " + std::string(1, side) + " " + std::to_string(count) + " " +
                              std::to_string(window) + " " + std::to_string(first);
        return Send(command) && Expect("R", error);
    }

    // Sends the prepared sets and waits for the answer to the last one.
    bool Run(long& answers, std::string& error) {
        std::string reply;
        if (!Send("G") || !ReadLine(reply)) {
            error = "load client gone";
            return false;
        }
        if (reply.rfind("D ", 0) != 0) {
            error = reply;
            return false;
        }
        answers = std::stol(reply.substr(2));
        return true;
    }

private:
    bool Send(const std::string& command) {
        std::string line = command + "\n";
        return write(toChild_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    bool ReadLine(std::string& line) {
        auto deadline = Clock::now() + kBurstTimeout + std::chrono::seconds(10);
        size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[256];
            ssize_t n = read(fromChild_, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
    }

    bool Expect(const std::string& wanted, std::string& error) {
        std::string reply;
        if (!ReadLine(reply)) {
            error = "load client gone";
            return false;
        }
        if (reply != wanted) {
            error = reply;
            return false;
        }
        return true;
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
};

// ---- The bare side: answers each message with one publish, as the service does (QoS 1,
// retained) ----

class BareEcho {
public:
    ~BareEcho() {
        if (mosq_ != nullptr) {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, false);
            mosquitto_destroy(mosq_);
        }
    }

    bool Start(int port) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        if (mosq_ == nullptr) {
            return false;
        }
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(mosq_, &BareEcho::OnConnect);
        mosquitto_subscribe_callback_set(mosq_, &BareEcho::OnSubscribe);
        mosquitto_message_callback_set(mosq_, &BareEcho::OnMessage);
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        return subscribed_changed_.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return subscribed_; });
    }

private:
    static void OnConnect(mosquitto* mosq, void*, int rc) {
        if (rc == 0) {
            mosquitto_subscribe(mosq, nullptr, kEchoSet, 0);
        }
    }
    static void OnSubscribe(mosquitto*, void* user, int, int, const int*) {
        auto* echo = static_cast<BareEcho*>(user);
        std::lock_guard<std::mutex> lock(echo->mutex_);
        echo->subscribed_ = true;
        echo->subscribed_changed_.notify_all();
    }
    static void OnMessage(mosquitto* mosq, void*, const mosquitto_message* message) {
        mosquitto_publish(mosq, nullptr, kEchoGet, message->payloadlen, message->payload, 1, true);
    }

    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable subscribed_changed_;
    bool subscribed_ = false;
};

// ---- The benchmark ----

double ProcessCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct SideTotals {
    double wallNs = 0;
    double cpuNs = 0;
    double sets = 0;
};

// One burst to one side ('s' the service, 'e' the echo); totals null for a warm-up, whose answer
// count is not checked (the service's first publication may still be on its way).
bool Burst(LoadProcess& load, char side, long count, long window, long& nextNumber,
           SideTotals* totals, std::string& error) {
    if (!load.Prepare(side, count, window, nextNumber, error)) {
        return false;
    }
    nextNumber += count;
    double cpuStart = ProcessCpuNs();
    Clock::time_point start = Clock::now();
    long answers = 0;
    bool ok = load.Run(answers, error);
    double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    double cpuNs = ProcessCpuNs() - cpuStart;
    if (!ok || totals == nullptr) {
        return ok;
    }
    if (answers != count) {
        error = std::to_string(answers) + " answers to " + std::to_string(count) + " sets";
        return false;
    }
    totals->wallNs += wallNs;
    totals->cpuNs += cpuNs;
    totals->sets += static_cast<double>(count);
    return true;
}

void BM_SettingsSets(benchmark::State& state) {
    const long count = state.range(0);
    const long window = state.range(1);
    // The service's log lines go to the system log, as in the program (without the program's copy
    // to standard error).
    BenchDevice device;
    BenchBroker broker;
    std::string error;
    if (!device.Ready()) {
        state.SkipWithError("no scratch device root");
        return;
    }
    if (!broker.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    LoadProcess load;
    if (!load.Start(broker.Port(), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    MqttConnection connection;
    GeneralSettingsService service(connection);
    connection.Start("ZorIntercomeV1");
    BareEcho echo;
    if (!echo.Start(broker.Port())) {
        state.SkipWithError("no connection");
        return;
    }
    long nextNumber = 1000;
    if (!load.WaitServicePublished(error) || !Burst(load, 's', 1, 0, nextNumber, nullptr, error) ||
        !Burst(load, 'e', 1, 0, nextNumber, nullptr, error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    SideTotals serviceTotals;
    SideTotals bareTotals;
    bool serviceFirst = true;
    for (auto _ : state) {
        bool ok = serviceFirst
                      ? Burst(load, 's', count, window, nextNumber, &serviceTotals, error) &&
                            Burst(load, 'e', count, window, nextNumber, &bareTotals, error)
                      : Burst(load, 'e', count, window, nextNumber, &bareTotals, error) &&
                            Burst(load, 's', count, window, nextNumber, &serviceTotals, error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        serviceFirst = !serviceFirst;
    }
    if (serviceTotals.sets > 0 && bareTotals.sets > 0) {
        double serviceCpu = serviceTotals.cpuNs / serviceTotals.sets;
        double bareCpu = bareTotals.cpuNs / bareTotals.sets;
        double serviceWall = serviceTotals.wallNs / serviceTotals.sets;
        double bareWall = bareTotals.wallNs / bareTotals.sets;
        state.counters["svc_sets_s"] = 1e9 / serviceWall;
        state.counters["bare_sets_s"] = 1e9 / bareWall;
        state.counters["svc_cpu_us"] = serviceCpu / 1e3;
        state.counters["bare_cpu_us"] = bareCpu / 1e3;
        state.counters["cpu_ratio"] = serviceCpu / bareCpu;
        state.counters["time_ratio"] = serviceWall / bareWall;
    }
}

// A burst sent at once, and the same one set at a time (each waits for the answer to the one
// before). One iteration is one burst to each side.
BENCHMARK(BM_SettingsSets)
    ->ArgNames({"sets", "window"})
    ->Args({2000, 0})
    ->Args({200, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a load client that died shows as a failed write
    if (argc == 2 && strncmp(argv[1], kLoadClientFlag, strlen(kLoadClientFlag)) == 0) {
        return RunLoadClient(atoi(argv[1] + strlen(kLoadClientFlag)));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
