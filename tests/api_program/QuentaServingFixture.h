// Quenta serving the account "api" (role 40) and a kept OSD section, for the tests that load it
// with many clients and then check that it idles.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "common/system/SystemReady.h"
#include "tests/api_program/QuentaHarness.h"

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

class QuentaServingTest : public QuentaOnBrokerTest {
protected:
    using QuentaOnBrokerTest::QuentaOnBrokerTest;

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
