// A real mosquitto broker for one test, on a free loopback port with a scratch config folder, and
// two small peers run as mosquitto_pub / mosquitto_sub.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include "tests/support/BrokerProcess.h"  // BrokerPortEnv too

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TestBroker {
public:
    // Extra configuration lines go after "listener <port> 127.0.0.1", "allow_anonymous true"
    // (left out when an extra line sets allow_anonymous), "persistence false" and, as root,
    // "user root". Files they name can live in Folder().
    explicit TestBroker(std::vector<std::string> extraConfig = {});
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Adds a login to the broker's password file (hashed by mosquitto_passwd); once there is one,
    // the config names that file and says "allow_anonymous false". Call before Start.
    ::testing::AssertionResult AddUser(const std::string& user, const std::string& password);

    // Starts the broker and waits until it accepts connections. The first start picks the port
    // (trying again on another one when it was taken meanwhile); later starts reuse it.
    ::testing::AssertionResult Start();
    // Stops the broker (SIGTERM, then SIGKILL) and waits for it; harmless when it is not running.
    void Stop();
    bool Running() const { return broker_.Running(); }

    int Port() const { return broker_.Port(); }
    const std::string& Folder() const { return broker_.Folder(); }
    // What the broker wrote to stdout/stderr so far (for failure messages).
    std::string Output() const;

    // Publishes one text message with mosquitto_pub and waits for it to finish.
    ::testing::AssertionResult Publish(const std::string& topic, const std::string& payload,
                                       bool retain = false, int qos = 0,
                                       const std::string& user = "",
                                       const std::string& password = "") const;

private:
    BrokerProcess broker_;
};

// One message a TestSubscriber received.
struct TestMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A peer subscribed with mosquitto_sub; collects what arrives on its topic filters.
class TestSubscriber {
public:
    TestSubscriber(int port, std::vector<std::string> topics, std::string user = "",
                   std::string password = "");
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Starts mosquitto_sub and waits until the broker acknowledged the subscription.
    ::testing::AssertionResult Start(int timeoutMs = 60000);
    // Waits until at least `count` messages arrived.
    bool WaitFor(size_t count, int timeoutMs = 60000);
    std::vector<TestMessage> Messages() const;
    // The payloads that arrived on that topic, in order.
    std::vector<std::string> Payloads(const std::string& topic) const;
    // The last payload that arrived on that topic; empty when none did.
    std::string Latest(const std::string& topic) const;
    // The connections the broker accepted, the first included: more than one means it
    // reconnected.
    int Connections() const;
    // Waits until mosquitto_sub has ended (a connection refused ends it).
    bool WaitEnded(int timeoutMs = 60000);

    // Marks published on this topic are taken by Settle and never stored as messages.
    static constexpr const char* kSettleTopic = "test/settle";
    // Returns once everything the broker took before the call has arrived here (the broker hands
    // one subscriber its messages in order), so what a peer had taken before a program answered
    // can be read. A program may answer before its connection has sent what it just published:
    // for that, the mark goes behind it on the same connection (SettleThrough). The subscriber
    // must listen on kSettleTopic.
    ::testing::AssertionResult Settle(const TestBroker& broker, int timeoutMs = 60000);
    // The same with the mark sent by send(topic, mark): sent on a program's own connection, it
    // comes after everything that connection published before, so a check that nothing came
    // needs no pause.
    using SendMark = std::function<::testing::AssertionResult(const std::string& topic,
                                                              const std::string& mark)>;
    ::testing::AssertionResult SettleThrough(const SendMark& send, int timeoutMs = 60000);

private:
    void ReadOutput(int fd);

    int port_;
    std::vector<std::string> topics_;
    std::string user_;
    std::string password_;
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    bool ended_ = false;
    std::string transcript_;
    std::vector<TestMessage> messages_;
    std::set<std::string> marks_;
};
