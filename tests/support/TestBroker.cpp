/*
 * Runs a broker and the mosquitto command-line clients for tests and reports their failures as
 * gtest results. A subscriber's child process writes into a pipe; a reader thread cuts that into
 * lines, stores message lines as records and keeps the other lines as a transcript, which also
 * shows when the subscription stands. The reader and the callers share this state under one mutex,
 * and each line wakes the waiting callers. Start has to come first; a settle call then sends a
 * unique mark and waits until the reader has seen it.
 */
#include "tests/support/TestBroker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

using child_process::DescribeStatus;
using child_process::FindProgram;

namespace {

// A password is passed on just together with a user; with an empty user argv stays as it is.
void AddLogin(std::vector<std::string>& argv, const std::string& user,
              const std::string& password) {
    if (!user.empty()) {
        argv.insert(argv.end(), {"-u", user});
        if (!password.empty()) {
            argv.insert(argv.end(), {"-P", password});
        }
    }
}

}  // namespace

TestBroker::TestBroker(std::vector<std::string> extraConfig) : broker_(std::move(extraConfig)) {}

TestBroker::~TestBroker() = default;

::testing::AssertionResult TestBroker::AddUser(const std::string& user,
                                               const std::string& password) {
    std::string error;
    if (broker_.AddUser(user, password, error)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << error;
}

::testing::AssertionResult TestBroker::Start() {
    std::string error;
    if (broker_.Start(error)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << error;
}

void TestBroker::Stop() {
    broker_.Stop();
}

std::string TestBroker::Output() const {
    return broker_.Output();
}

::testing::AssertionResult TestBroker::Publish(const std::string& topic, const std::string& payload,
                                               bool retain, int qos, const std::string& user,
                                               const std::string& password) const {
    std::vector<std::string> argv = {FindProgram("mosquitto_pub"),
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(Port()),
                                     "-q",
                                     std::to_string(qos),
                                     "-t",
                                     topic,
                                     "-m",
                                     payload};
    if (retain) {
        argv.push_back("-r");
    }
    AddLogin(argv, user, password);
    std::string output;
    // The exit status alone decides; the collected output serves the failure text.
    int status = child_process::RunToEnd(argv, output);
    if (status == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "mosquitto_pub on " << topic << " failed ("
                                         << DescribeStatus(status) << "): " << output;
}

TestSubscriber::TestSubscriber(int port, std::vector<std::string> topics, std::string user,
                               std::string password)
    : port_(port),
      topics_(std::move(topics)),
      user_(std::move(user)),
      password_(std::move(password)) {}

// The child has to end before the join: the reader leaves its loop when the pipe reaches its end,
// so joining first would wait as long as the child runs. The joinable test covers a Start that
// failed before the thread existed or was not called.
TestSubscriber::~TestSubscriber() {
    if (pid_ > 0) {
        child_process::End(pid_);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

::testing::AssertionResult TestSubscriber::Start(int timeoutMs) {
    std::string stdbuf = FindProgram("stdbuf");
    std::string sub = FindProgram("mosquitto_sub");
    if (stdbuf.empty() || sub.empty()) {
        return ::testing::AssertionFailure() << "stdbuf or mosquitto_sub not found";
    }
    // Line buffering, so the SUBACK debug line comes at once; one line per message:
    // "MSG <retain> <payload in hex> <topic>".
    std::vector<std::string> argv = {stdbuf, "-oL",         sub,  "-d",
                                     "-h",   "127.0.0.1",   "-p", std::to_string(port_),
                                     "-F",   "MSG %r %x %t"};
    for (const std::string& topic : topics_) {
        argv.insert(argv.end(), {"-t", topic});
    }
    AddLogin(argv, user_, password_);
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a write end inherited
    // there would hold back the end of file the reader waits for.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return ::testing::AssertionFailure() << "pipe failed";
    }
    pid_ = child_process::Spawn(argv, fds[1]);
    // The parent's copy of the write end must go, or read would not report the end once the child
    // is gone.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return ::testing::AssertionFailure() << "fork failed";
    }
    // Copied by value into the thread, since fds is gone when Start returns. From here on the
    // reader owns this end and closes it.
    int readFd = fds[0];
    reader_ = std::thread([this, readFd] { ReadOutput(readFd); });
    std::unique_lock<std::mutex> lock(mutex_);
    // A child that exits early, say on a refused connection, ends the wait at once through ended_
    // instead of using up the timeout.
    bool ready = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return subscribed_ || ended_; });
    if (ready && subscribed_) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "mosquitto_sub did not subscribe on port " << port_ << ":\n"
           << transcript_;
}

// count is the total since the start, not the number of new messages. The size is tested again
// because the end of the child also stops the wait: with count 3 and an end after 2 messages,
// wait_for gives true but the result is false.
bool TestSubscriber::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return messages_.size() >= count || ended_;
    }) && messages_.size() >= count;
}

// Returns a copy made under the lock, as the reader may append at any moment.
std::vector<TestMessage> TestSubscriber::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> TestSubscriber::Payloads(const std::string& topic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const TestMessage& m : messages_) {
        if (m.topic == topic) {
            found.push_back(m.payload);
        }
    }
    return found;
}

// Counts the accepted connects in the transcript, so a client that lost its connection and came
// back once gives 2.
int TestSubscriber::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    const std::string accepted = "received CONNACK (0)";
    for (size_t at = transcript_.find(accepted); at != std::string::npos;
         at = transcript_.find(accepted, at + 1)) {
        ++count;
    }
    return count;
}

// ended_ is set after the reader has handled its last line, so on true the message list is final.
bool TestSubscriber::WaitEnded(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended_; });
}

// Searches from the newest message back. An empty result means either no message on the topic or a
// last one with an empty payload.
std::string TestSubscriber::Latest(const std::string& topic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto m = messages_.rbegin(); m != messages_.rend(); ++m) {
        if (m->topic == topic) {
            return m->payload;
        }
    }
    return "";
}

::testing::AssertionResult TestSubscriber::Settle(const TestBroker& broker, int timeoutMs) {
    return SettleThrough([&](const std::string& topic,
                             const std::string& mark) { return broker.Publish(topic, mark); },
                         timeoutMs);
}

::testing::AssertionResult TestSubscriber::SettleThrough(const SendMark& send, int timeoutMs) {
    // The process id and a counter shared by all subscribers make each mark unique, such as
    // "4711-1" and then "4711-2", so a mark from another call or process cannot end this wait. The
    // counter is atomic because calls may come from several threads.
    static std::atomic<unsigned> counter{0};
    const std::string mark = std::to_string(getpid()) + "-" + std::to_string(++counter);
    ::testing::AssertionResult sent = send(kSettleTopic, mark);
    if (!sent) {
        return sent;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The reader takes lines in order, so messages printed before the mark are already stored when
    // it shows up. The child subscribes just to topics_, so one of those has to cover the settle
    // topic.
    if (changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return marks_.count(mark) != 0 || ended_; }) &&
        marks_.count(mark) != 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the settle mark did not come back:\n" << transcript_;
}

namespace {

// False for a text that is not whole hex pairs (a line mixed with the peer's other output).
bool FromHex(const std::string& hex, std::string* bytes) {
    // Checked up front, because std::stoi would throw on a non-hex pair, and an exception leaving
    // the reader thread would terminate the test program. "4a4b" gives "JK"; an empty text is
    // valid and gives no bytes.
    if (hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

}  // namespace

void TestSubscriber::ReadOutput(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        // A read can stop in the middle of a line; the rest stays in pending until its newline
        // arrives.
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.rfind("MSG ", 0) == 0) {
                // "MSG r hex topic": the hex part is empty for an empty payload.
                size_t hexStart = 6;
                // In "MSG 0 4a4b a/b" the flag is at 4, the hex part runs from 6 to the space at
                // 10, and the topic starts at 11. With an empty payload the space is at 6 itself.
                // The topic is taken up to the line's end, so spaces in it survive.
                size_t hexEnd = line.find(' ', hexStart);
                TestMessage message;
                if (line.size() > 5 && hexEnd != std::string::npos &&
                    FromHex(line.substr(hexStart, hexEnd - hexStart), &message.payload)) {
                    message.retained = line[4] == '1';
                    message.topic = line.substr(hexEnd + 1);
                    // Marks are kept apart, so tests do not find them among their messages or in a
                    // WaitFor count.
                    if (message.topic == kSettleTopic) {
                        marks_.insert(std::move(message.payload));
                    } else {
                        messages_.push_back(std::move(message));
                    }
                } else {
                    // A message line that does not parse is kept here, where a failure text can
                    // show it.
                    transcript_ += line + "\n";
                }
            } else {
                transcript_ += line + "\n";
                if (line.find("received SUBACK") != std::string::npos) {
                    subscribed_ = true;
                }
            }
            // Sent for each line, whatever it was; the waiters test their own condition again.
            changed_.notify_all();
        }
    }
    close(fd);
    // Taken after the loop, so whoever sees ended_ also sees everything the reader stored before
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}
