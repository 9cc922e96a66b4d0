// The REST API program on a scratch root and broker: its start with the system's variables, the
// set-up its tests with scripted peers share, and requests by curl with the body through a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace quenta_test {

using Clock = std::chrono::steady_clock;
using test_support::CountOf;
using test_support::WaitUntil;

// How long Quenta may take to start serving: it migrates and reads the store first, which takes
// seconds on a loaded machine under the sanitizers.
constexpr std::chrono::seconds kServingWithin{60};

struct CurlReply {
    int status = 0;
    std::string body;
    std::string headers;  // the head as received, status line included
};

// One request by curl (at most maxSeconds); the body goes through a file, so no shell quoting
// touches it. An empty user sends no credentials; upload sends the body as the multipart file
// "file".
inline CurlReply Curl(const std::string& folder, int port, const std::string& method,
                      const std::string& path, const std::string& body,
                      const std::string& user = "api", const std::string& password = "pw",
                      int maxSeconds = 60, bool upload = false) {
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string in = folder + "/curl-in-" + tag;
    const std::string out = folder + "/curl-out-" + tag;
    const std::string head = folder + "/curl-head-" + tag;
    std::ofstream(in, std::ios::binary) << body;
    std::string command = "curl -s -m " + std::to_string(maxSeconds) + " -o '" + out + "' -D '" +
                          head + "' -w '%{http_code}' -X " + method;
    if (upload) {
        command += " -F 'file=@" + in + "'";
    } else {
        command += " -H 'Content-Type: application/json' --data-binary @'" + in + "'";
    }
    if (!user.empty()) {
        command += " -u '" + user + ":" + password + "'";
    }
    command += " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
    CurlReply reply;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return reply;
    }
    char code[16] = {};
    size_t n = fread(code, 1, sizeof code - 1, pipe);
    pclose(pipe);
    code[n] = '\0';
    reply.status = std::atoi(code);
    reply.body = test_support::ReadBytes(out);
    reply.headers = test_support::ReadBytes(head);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(head.c_str());
    return reply;
}

// Starts Quenta with the system's variables under root (its commands recorded in
// root/commands.log) and its HTTP port, then more; its output in root/quenta.log.
inline void StartQuenta(ProgramUnderTest& program, const std::string& root, const std::string& shm,
                        int brokerPort, int httpPort,
                        const ProgramUnderTest::Environment& more = {}) {
    program.SetDevice(
        root, shm, [brokerPort] { return brokerPort; }, root + "/commands.log");
    // Tests walk routes with wrong credentials from one address: slowing it down is the hostile
    // tests' own subject, which set the device's value again.
    ProgramUnderTest::Environment env = {{"PANEL_HTTP_PORT", std::to_string(httpPort)},
                                         {"PANEL_LOGIN_FREE_REFUSALS", "1000"}};
    env.insert(env.end(), more.begin(), more.end());
    program.Start(root + "/quenta.log", env);
}

// Waits until Quenta takes connections on httpPort, then gives it the retained account list:
// "api" (role 40) and "op" (role 100), whose passwords the lines "api:pw\nop:pw1\n" hold.
inline void ServeApiAndOperator(const ProgramUnderTest& program, TestBroker& broker, int httpPort) {
    ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort); }, kServingWithin))
        << program.Output();
    ASSERT_TRUE(broker.Publish("users/list",
                               R"([{"name":"api","role":40,"rights":0},)"
                               R"({"name":"op","role":100,"rights":0}])",
                               true));
}

#ifdef QUENTA_PROGRAM
// Quenta on a root, broker, shared memory and HTTP port of its test's own; the peers, what they
// publish and when Quenta starts are each test's.
class QuentaOnBrokerTest : public ::testing::Test {
protected:
    explicit QuentaOnBrokerTest(const std::string& shmTag)
        : shm_(shmTag + std::to_string(getpid()) + "_") {}

    // The shared-memory prefix for this process too, the factory defaults and the broker
    // accounts file (passwords) on the root, the broker (its port for this process too) and a
    // free HTTP port.
    void PrepareRoot(const std::string& passwords) {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << passwords;
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        httpPort_ = PickFreePort();
    }
    void StartQuenta() {
        quenta_test::StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_);
    }
    // The sanitizers' reports go to the program's output and do not always end it; so does a
    // wait refused on the server's loop.
    void EndQuenta() {
        EXPECT_EQ(std::string::npos, program_.Output().find("runtime error")) << program_.Output();
        EXPECT_EQ(std::string::npos, program_.Output().find("wait on the loop thread"))
            << program_.Output();
        program_.Kill();
    }
    void TearDown() override {
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    ScratchRoot root_;
    const std::string shm_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    int httpPort_ = 0;
    ProgramUnderTest program_{QUENTA_PROGRAM};
};
#endif

}  // namespace quenta_test
