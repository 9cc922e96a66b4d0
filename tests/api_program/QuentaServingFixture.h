// Quenta serving the account "api" (role 40) and a kept OSD section, for the tests that load it
// with many clients and then check that it idles.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "common/system/SystemReady.h"
#include "tests/api_program/LanClient.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/ProcessMemory.h"

namespace quenta_test {

// The account's credentials, "api:pw".
constexpr char kCredentials[] = "Authorization: Basic YXBpOnB3\r\n";
constexpr char kOsd[] =
    R"({"showName":true,"name":"Gate","dateTimePosition":0,"namePosition":1,"showDateTime":true,)"
    R"("dateFormat":0,"use24hClock":true,"weekdays":false,"priorityRow":0})";
// A held or spinning loop takes a whole core; the program's own work for the clients costs
// several times more under ThreadSanitizer than in a plain build.
#if defined(__SANITIZE_THREAD__)
constexpr double kIdleShare = 0.25;
#else
constexpr double kIdleShare = 0.05;
#endif

// What the program's resident memory may have grown by after a row: the sanitizers keep freed
// memory aside for a while.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kRssGrowthKb = 384 * 1024;
#else
constexpr size_t kRssGrowthKb = 48 * 1024;
#endif

class QuentaServingTest : public QuentaOnBrokerTest {
protected:
    using QuentaOnBrokerTest::QuentaOnBrokerTest;

    // What the program holds: open files, threads and resident memory.
    struct Footprint {
        size_t fds = 0;
        size_t threads = 0;
        size_t rssKb = 0;
    };
    Footprint Measure() const {
        const std::string folder = "/proc/" + std::to_string(program_.Pid());
        const auto count = [&folder](const char* what) {
            size_t n = 0;
            for (auto it = std::filesystem::directory_iterator(folder + "/" + what);
                 it != std::filesystem::directory_iterator(); ++it) {
                ++n;
            }
            return n;
        };
        Footprint now;
        now.fds = count("fd");
        now.threads = count("task");
        now.rssKb = static_cast<size_t>(test_support::ResidentKiB(program_.Pid()));
        return now;
    }
    // The status of one request from an address no hostile row uses, and how long it took.
    std::pair<int, std::chrono::milliseconds> Probe(const std::string& path) {
        const auto start = Clock::now();
        LanClient client(httpPort_, "127.0.0.200");
        int status = 0;
        if (client.connected() &&
            client.Send("GET " + path + " HTTP/1.1\r\nHost: panel\r\n" + kCredentials + "\r\n")) {
            status = client.Read(std::chrono::seconds(60)).status;
        }
        return {status,
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
    }
    // After a hostile row: the program idles again, gives back its files and threads (those
    // kept for the next requests aside) and memory, and a cached read and a route on a worker
    // are answered at every probe. How long they took is a figure, printed: speed is the
    // benches' to judge.
    void ExpectServedAfter(const std::string& what, const Footprint& before,
                           const std::string& workerPath) {
        constexpr size_t kKeptThreads = 32;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const Footprint now = Measure();
                return now.fds <= before.fds && now.threads <= before.threads + kKeptThreads;
            },
            std::chrono::seconds(60)))
            << what << ": " << Measure().fds << " files, " << Measure().threads
            << " threads; before " << before.fds << ", " << before.threads;
        double share = CpuShare();
        for (int window = 1; window < 5 && share >= kIdleShare; ++window) {
            share = CpuShare();
        }
        EXPECT_LT(share, kIdleShare) << what;
        std::chrono::milliseconds slowest{0};
        for (int i = 0; i < 5; ++i) {
            for (const std::string& path : {std::string("/v1/settings/osd"), workerPath}) {
                const auto [status, took] = Probe(path);
                EXPECT_EQ(200, status) << what << ": " << path;
                slowest = std::max(slowest, took);
            }
        }
        const size_t rss = Measure().rssKb;
        EXPECT_LE(rss, before.rssKb + kRssGrowthKb) << what << ": before " << before.rssKb;
        std::cout << "[ figures  ] " << what << ": slowest probe " << slowest.count() << " ms, RSS "
                  << before.rssKb / 1024 << " -> " << rss / 1024 << " MB\n";
    }

    // The root, the broker, the account list and the OSD section kept on it.
    void PrepareAccount() {
        ASSERT_NO_FATAL_FAILURE(PrepareRoot("api:pw\n"));
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        // A section the program holds, so that a logged-in read is answered from it at once.
        ASSERT_TRUE(broker_.Publish("settings/osd/get", kOsd, true));
    }
    // Quenta once the system is ready, until it takes connections.
    void Serve(const ProgramUnderTest::Environment& env = {}) {
        ASSERT_EQ(1, SetSystemReady(true));
        quenta_test::StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_, env);
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << program_.Output();
    }
    void TearDown() override {
        EndQuenta();
        QuentaOnBrokerTest::TearDown();
    }

    // The CPU time the program spends over the next two seconds, as a share of one core.
    double CpuShare() {
        const auto ticks = [this] {
            std::ifstream stat("/proc/" + std::to_string(program_.Pid()) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            // The fields after the command name, which may hold blanks, start past its ')'.
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::string field;
            long long used = 0;
            for (int i = 3; i <= 15 && fields >> field; ++i) {
                if (i == 14 || i == 15) {
                    used += std::atoll(field.c_str());  // user and system time
                }
            }
            return used;
        };
        const long long before = ticks();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return static_cast<double>(ticks() - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
               2.0;
    }
};

}  // namespace quenta_test
