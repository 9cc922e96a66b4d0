// The event manager: which panel events start which photo codes, the device state word, the SIP
// registration states, the photo settings, the apartment-number check, the photo file name, the
// device-info request after a connection and the limits of its own threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/EventManager.h"
#include "api/clients/ImageReceiver.h"
#include "common/runtime/MqttConnection.h"
#include "tests/common/FtpTestServers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// Records the codes instead of starting threads.
class RecordingManager : public EventManager {
public:
    using EventManager::EventManager;
    // Answers true as if the thread had started, so the manager goes on as it would after a real
    // start. Neither the list of enabled events nor the upload limit is consulted on this path.
    bool StartPhotoEventThread(int32_t code) override {
        codes.push_back(code);
        return true;
    }
    // Calls the handler directly on the test's thread, without a broker, so the codes can be read
    // as soon as it returns.
    void Deliver(const std::string& topic, const std::string& payload) {
        OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }
    // In order of arrival and without a lock, which suffices while messages are delivered from one
    // thread.
    std::vector<int32_t> codes;
};

using test_support::WaitUntil;

class EventManagerTest : public ::testing::Test {
protected:
    // Not started by the tests of this group: messages are handed to the manager by hand.
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::shared_ptr<ImageReceiver> images_ = std::make_shared<ImageReceiver>();
};

// Each row is one message and the codes it must start, with an empty list when it must start none.
// The same state can lead to different codes: access state 3 gives 401 with an empty id and 400
// with id "5". Rows with a missing member, a string in place of a number, or text that is not a
// JSON object start nothing. A call to id "12345" is ignored while one to "15" gives 700, because
// only numbers below ten thousand are apartments.
TEST_F(EventManagerTest, EventsStartTheirPhotoCodes) {
    const struct {
        const char* topic;
        const char* payload;
        std::vector<int32_t> codes;
    } cases[] = {
        {"events/access", R"({"state":1,"id":""})", {100}},
        {"events/access", R"({"state":10,"id":"12"})", {101}},
        {"events/access", R"({"state":2,"id":""})", {201}},
        {"events/access", R"({"state":11,"id":"x"})", {201}},
        {"events/access", R"({"state":3,"id":""})", {401}},
        {"events/access", R"({"state":3,"id":"5"})", {400}},
        {"events/access", R"({"state":4,"id":""})", {202}},
        {"events/access", R"({"state":7,"id":""})", {105}},
        {"events/access", R"({"state":9,"id":"","outs":3})", {108}},
        {"events/access", R"({"state":9,"id":""})", {}},
        {"events/access", R"({"state":5,"id":""})", {}},
        {"events/access", R"({"state":1})", {}},
        {"events/access", R"({"state":"1","id":""})", {}},
        {"events/call", R"({"state":5})", {703}},
        {"events/call", R"({"state":6})", {704}},
        {"events/call", R"({"state":4})", {705}},
        {"events/call", R"({"state":3})", {}},
        {"events/device", R"({"event":1,"state":0})", {200}},
        {"events/device", R"({"event":2})", {}},
        {"events/facedetection", R"({"state":1})", {600}},
        {"events/facedetection", R"({"state":0})", {}},
        {"controls/script/signal", R"({"signal":1,"address":2,"origin":3})", {104}},
        {"controls/script/signal", R"({"signal":1,"address":2})", {}},
        {"controls/script/signal", R"({"signal":2,"address":2,"origin":3})", {}},
        {"events/sip", R"({"state":1,"reason":0,"id":"15","type":64})", {700}},
        {"events/sip", R"({"state":1,"reason":0,"id":"15","type":0})", {}},
        {"events/sip", R"({"state":5,"reason":0,"id":"12345","type":0})", {}},
        {"events/sip", R"({"state":5,"reason":0,"id":"15","type":0})", {700}},
        {"events/sip", R"({"state":5,"id":"15","type":0})", {}},
        {"events/access", "garbage", {}},
        {"events/sip", "[1,2]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload);
        // A new manager for every row, because it remembers which call legs already had their
        // photo, and an earlier row would suppress a later one.
        RecordingManager manager(connection_, images_);
        manager.Deliver(c.topic, c.payload);
        EXPECT_EQ(c.codes, manager.codes);
    }
}

// The manager remembers, for each leg, that a photo was taken, and forgets it when that leg or the
// whole call ends. Types 0 and 64 count as the same leg and type 1 as the other, so the four
// messages at the start give two codes and not four.
TEST_F(EventManagerTest, ACallTakesItsPhotoOncePerLeg) {
    RecordingManager manager(connection_, images_);
    const char kLegA[] = R"({"state":5,"reason":0,"id":"15","type":0})";
    const char kLegA64[] = R"({"state":5,"reason":0,"id":"15","type":64})";
    const char kLegB[] = R"({"state":5,"reason":0,"id":"15","type":1})";
    manager.Deliver("events/sip", kLegA);
    manager.Deliver("events/sip", kLegA64);
    manager.Deliver("events/sip", kLegB);
    manager.Deliver("events/sip", kLegB);
    EXPECT_EQ((std::vector<int32_t>{700, 700}), manager.codes);
    // The handset leg ends: only leg B may take another.
    manager.Deliver("events/sip", R"({"state":6,"reason":0,"id":"15","type":64})");
    manager.Deliver("events/sip", kLegA);
    manager.Deliver("events/sip", kLegB);
    EXPECT_EQ(3u, manager.codes.size());
    // Either of these call states frees both legs at once, so each leg gives its code again.
    for (const char* end : {R"({"state":2})", R"({"state":14})"}) {
        manager.codes.clear();
        manager.Deliver("events/call", end);
        manager.Deliver("events/sip", kLegA);
        manager.Deliver("events/sip", kLegB);
        EXPECT_EQ((std::vector<int32_t>{700, 700}), manager.codes) << end;
    }
    manager.codes.clear();
    // SIP state 3 also frees the leg, here with an empty id, so the id does not have to match the
    // one that took the photo.
    manager.Deliver("events/sip", R"({"state":3,"reason":0,"id":"","type":0})");
    manager.Deliver("events/sip", kLegA);
    EXPECT_EQ((std::vector<int32_t>{700}), manager.codes);

    // The first device information only.
    manager.codes.clear();
    // The second message must not start 302 again, since the manager keeps a mark that the
    // information has come.
    manager.Deliver("device/info", "{}");
    manager.Deliver("device/info", "{}");
    EXPECT_EQ((std::vector<int32_t>{302}), manager.codes);
}

TEST_F(EventManagerTest, DeviceStateAndRegistrationStates) {
    RecordingManager manager(connection_, images_);
    EXPECT_EQ(0, manager.GetDeviceState());
    manager.Deliver("events/device", R"({"event":0,"state":32})");
    EXPECT_EQ(32, manager.GetDeviceState());
    // The event member is not needed for the state word to be taken over.
    manager.Deliver("events/device", R"({"state":2048})");
    EXPECT_EQ(2048, manager.GetDeviceState());
    // A state of the wrong type and text that cannot be parsed both leave the last good value,
    // 2048, in place.
    manager.Deliver("events/device", R"({"state":"1"})");
    manager.Deliver("events/device", "{");
    EXPECT_EQ(2048, manager.GetDeviceState());

    EXPECT_EQ("unregistered", manager.GetSipRegistrationStatus(1));
    EXPECT_EQ("unregistered", manager.GetSipRegistrationStatus(2));
    // The steps run in order on one manager, so each row also shows what the event left alone.
    // Type 0 changes the first account and type 64 the second. The reason picks the number in the
    // text, for example 102 gives 403 and 103 gives 404, while the unlisted reason 7 leaves it
    // empty. State 258 counts as registered just as 2 does. An event without a reason changes
    // nothing, and state 0 with type 5 clears both accounts.
    const struct {
        const char* event;
        const char* account1;
        const char* account2;
    } steps[] = {
        {R"({"state":1,"reason":103,"type":64})", "unregistered", "failed. error:404"},
        {R"({"state":2,"reason":0,"type":0})", "registered", "unregistered"},
        {R"({"state":1,"reason":102,"type":0})", "failed. error:403", "unregistered"},
        {R"({"state":258,"reason":0,"type":64})", "failed. error:403", "registered"},
        {R"({"state":1,"reason":104,"type":64})", "failed. error:403", "failed. error:408"},
        {R"({"state":1,"reason":105,"type":0})", "failed. error:500", "failed. error:408"},
        {R"({"state":1,"reason":106,"type":0})", "failed. error:0", "failed. error:408"},
        {R"({"state":1,"reason":7,"type":0})", "failed. error:", "failed. error:408"},
        {R"({"state":1,"reason":7,"type":5})", "failed. error:", "failed. error:408"},
        {R"({"state":1,"type":0})", "failed. error:", "failed. error:408"},
        {R"({"state":0,"reason":0,"type":5})", "unregistered", "unregistered"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        manager.Deliver("events/sip/registration", step.event);
        EXPECT_EQ(step.account1, manager.GetSipRegistrationStatus(1));
        // Account number 7 is answered with the second account's state, the same one that number 2
        // reads.
        EXPECT_EQ(step.account2, manager.GetSipRegistrationStatus(7));
    }
    manager.Deliver("events/sip/registration", R"({"state":2,"reason":0,"type":64})");
    // Without this call the second account would still read as registered from the message just
    // delivered.
    manager.ResetSipRegistrationStates();
    EXPECT_EQ("unregistered", manager.GetSipRegistrationStatus(2));
    // The errors stay: a failure state set by hand again shows the last one.
    manager.Deliver("events/sip/registration", R"({"state":1,"reason":103,"type":0})");
    EXPECT_EQ("failed. error:404", manager.GetSipRegistrationStatus(1));
}

// Settings are taken over member by member as they are read, not as a whole after a complete
// check. A message that goes wrong part of the way therefore leaves its earlier members in force.
TEST_F(EventManagerTest, PhotoSettingsKeepWhatWasReadBeforeAFault) {
    LogCapture log;
    RecordingManager manager(connection_, images_);
    EXPECT_EQ("", manager.PhotoHost());
    // The port before any settings have arrived.
    EXPECT_EQ(21, manager.PhotoPort());
    manager.Deliver("settings/photoevents/ftp/get",
                    R"({"address":"10.0.0.5:2121","user":"u","password":"p","dir":"d"})");
    EXPECT_EQ("10.0.0.5", manager.PhotoHost());
    EXPECT_EQ(2121, manager.PhotoPort());
    manager.Deliver("settings/photoevents/ftp/get",
                    R"({"address":"ftp.example","user":"u","password":"p","dir":"d"})");
    EXPECT_EQ("ftp.example", manager.PhotoHost());
    // An address without a port changes the host only. The port stays at the 2121 of the previous
    // message and does not fall back to 21.
    EXPECT_EQ(2121, manager.PhotoPort());
    EXPECT_TRUE(log.Lines().empty());
    for (const char* bad : {R"({"address":"h:port","user":"u","password":"p","dir":"d"})",
                            R"({"user":"u","password":"p","dir":"d"})", "garbage"}) {
        // Cleared in each round, so that the warning found belongs to this message and not to the
        // one before.
        log.Clear();
        manager.Deliver("settings/photoevents/ftp/get", bad);
        EXPECT_TRUE(log.Contains("[W] ftp image server settings received, but can't parse address"))
            << bad;
        // In all three cases the address itself could not be read, so the previous host stays.
        EXPECT_EQ("ftp.example", manager.PhotoHost());
    }
    // The address comes before the missing member and stays.
    manager.Deliver("settings/photoevents/ftp/get", R"({"address":"h2","user":"u"})");
    EXPECT_EQ("h2", manager.PhotoHost());

    log.Clear();
    manager.Deliver("settings/photoevents/get", R"({"photoEvents":[100,700]})");
    EXPECT_EQ((std::vector<int32_t>{100, 700}), manager.EnabledPhotoEvents());
    EXPECT_TRUE(log.Lines().empty());
    manager.Deliver("settings/photoevents/get", R"({"photoEvents":[105,"x",700]})");
    // The new list replaced the old one and reading stopped at the string: 105 is kept, 700 after
    // it is lost, and the earlier 100 is gone.
    EXPECT_EQ((std::vector<int32_t>{105}), manager.EnabledPhotoEvents());
    manager.Deliver("settings/photoevents/get", R"({"events":[1]})");
    // Without the photoEvents member the stored list is not touched at all, unlike the half-read
    // list above.
    EXPECT_EQ((std::vector<int32_t>{105}), manager.EnabledPhotoEvents());
    const auto lines = log.Lines();
    // One line for each of the two faulty messages, the broken list and the missing member.
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(),
                            std::string("[W] ftp image event settings parsing failed")));
}

// The text is read the way std::stoi reads it: leading spaces are skipped and reading stops at the
// first character that is not a digit, so " 42abc" is 42. There is no lower bound, hence -5
// passes. 10000 is a valid number that is too large and gives no warning. The warning is for text
// that gives no int: "abc", the empty string, and 99999999999, which is out of range.
TEST(ApartmentIdTest, NumbersBelowTenThousandAreApartments) {
    LogCapture log;
    const struct {
        const char* text;
        bool apartment;
        bool warned;
    } cases[] = {
        {"12", true, false},     {"9999", true, false},        {"10000", false, false},
        {" 42abc", true, false}, {"-5", true, false},          {"abc", false, true},
        {"", false, true},       {"99999999999", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log.Clear();
        EXPECT_EQ(c.apartment, IsApartmentId(c.text));
        EXPECT_EQ(c.warned, log.Contains("[W] can't convert apart id: stoi"));
    }
}

TEST(PhotoFileNameTest, CodeLocalTimeAndAddress) {
    const std::string name = EventManager::MakePhotoFileName(100);
    // Fourteen digits of local time follow the code. The address part may be empty, so the name is
    // also valid on a machine where no address is found.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(100_\d{14}_(\d+\.\d+\.\d+\.\d+)?\.jpg)")))
        << name;
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char year[8];
    strftime(year, sizeof year, "%Y", &local);
    // The first eight characters are "100_" and the four digits of the year. Comparing just these
    // keeps a second that passes between the two clock readings from mattering.
    EXPECT_EQ(std::string("100_") + year, name.substr(0, 8));
}

TEST_F(EventManagerTest, PhotoThreadsAreLimitedAndNeverOutliveTheManager) {
    LogCapture log;
    // No frames come: each upload waits for one, and the frame waits take turns.
    ASSERT_TRUE(images_->Start());
    {
        // The real manager, not the recording one, because the limit and the joining of the
        // threads are what is tested.
        EventManager manager(connection_, images_);
        auto deliver = [&manager](const std::string& topic, const std::string& payload) {
            manager.OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
        };
        deliver("settings/photoevents/ftp/get",
                R"({"address":"127.0.0.1:1","user":"","password":"","dir":""})");
        // Event 100 has to be enabled, otherwise its threads would be refused and end early
        // without filling the limit.
        deliver("settings/photoevents/get", R"({"photoEvents":[100]})");
        for (int i = 0; i < 6; ++i) {
            deliver("events/access", R"({"state":1,"id":""})");
        }
        const auto lines = log.Lines();
        // Six events arrive and two are dropped, so four uploads run at once. The count can be
        // read straight away, as the drop is logged while the message is being handled.
        EXPECT_EQ(2, std::count(lines.begin(), lines.end(),
                                std::string("[W] photo event 100 dropped, too many uploads")));
        // Code 0 is still accepted while the uploads hold all their places.
        EXPECT_TRUE(manager.StartPhotoEventThread(0));
    }
    // Still uploading threads would now use a freed receiver.
    images_.reset();
}

TEST_F(EventManagerTest, EventsNotEnabledAreRefusedInTheirThread) {
    LogCapture log;
    EventManager manager(connection_, images_);
    const std::string call = R"({"state":5})";
    manager.OnMessage("events/call", call.c_str(), static_cast<int>(call.size()));
    // The refusal is logged by the started thread, after OnMessage may already have returned, so
    // the test has to poll for the line.
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("[I] message 703 not allowed"); }));
}

// Frames from files, the photo FTP server and a manager that takes both.
class PhotoUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The content holds zero bytes and line-ending characters, so a transfer that stopped at a
        // zero or converted line ends would change it. It is 4 + 3000 + 4 + 2 = 3010 bytes long.
        frame_ = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, '\0') + "\r\n\x1A\n" +
                 std::string("\xFF\xD9", 2);
        ftp_test::WriteFile(root_.Make("/frames/ImageReceiver/a.jpg"), frame_);
        // Set before the receiver starts, so that it finds the frame just written.
        setenv("PANEL_FRAMES", (root_.Path() + "/frames").c_str(), 1);
        ASSERT_TRUE(images_->Start());
        manager_ = std::make_unique<EventManager>(connection_, images_);
        // Only the two codes used by these tests are enabled: 100 from an access event and 703
        // from a call event.
        Deliver("settings/photoevents/get", R"({"photoEvents":[100,703]})");
    }
    void TearDown() override {
        // The manager goes first, since its upload threads use the receiver. A test that has
        // already released both loses nothing, as resetting an empty pointer does nothing.
        manager_.reset();
        images_.reset();
        unsetenv("PANEL_FRAMES");
    }
    void Deliver(const std::string& topic, const std::string& payload) {
        manager_->OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }
    // Points the next upload at a server on this machine. The values are pasted into the JSON
    // without escaping, so user and dir must not contain quotes or backslashes.
    void Server(int port, const std::string& user, const std::string& dir) {
        Deliver("settings/photoevents/ftp/get", R"({"address":"127.0.0.1:)" + std::to_string(port) +
                                                    R"(","user":")" + user +
                                                    R"(","password":"pw","dir":")" + dir + R"("})");
    }

    ScratchRoot root_;
    std::string frame_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::shared_ptr<ImageReceiver> images_ = std::make_shared<ImageReceiver>();
    std::unique_ptr<EventManager> manager_;
};

TEST_F(PhotoUploadTest, EnabledEventsStoreTheFrameUnderItsName) {
    ftp_test::PyFtpServer server("cam", "pw");
    ASSERT_TRUE(server.Running());
    // The directory has to exist beforehand: a directory the server cannot enter ends the upload
    // with a warning.
    mkdir(server.Path("photos").c_str(), 0755);
    Server(server.Port(), "cam", "photos");
    Deliver("events/access", R"({"state":1,"id":""})");
    std::string stored;
    ASSERT_TRUE(WaitUntil([&] {
        DIR* dir = opendir(server.Path("photos").c_str());
        // A directory that cannot be opened gives a null entry at once, so the loop is skipped and
        // the next poll tries again.
        while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
            if (entry->d_name[0] != '.') {
                stored = entry->d_name;
            }
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        // The name can appear before all bytes have arrived, so the wait also compares the size,
        // and the content is checked only afterwards.
        return !stored.empty() &&
               ftp_test::ReadFile(server.Path("photos/" + stored)).size() == frame_.size();
    }));
    EXPECT_TRUE(std::regex_match(stored, std::regex(R"(100_\d{14}_(\d+\.\d+\.\d+\.\d+)?\.jpg)")))
        << stored;
    EXPECT_EQ(frame_, ftp_test::ReadFile(server.Path("photos/" + stored)));
}

// Goes through the steps of an upload that can fail: login, change of directory, connection and
// transfer. Each warning is awaited before the settings change, so that an upload still running
// does not pick up the next server's values.
TEST_F(PhotoUploadTest, EachRefusedStepHasItsWarning) {
    LogCapture log;
    ftp_test::PyFtpServer server("cam", "pw");
    ASSERT_TRUE(server.Running());
    Server(server.Port(), "intruder", "");
    Deliver("events/call", R"({"state":5})");
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("[W] can't login at ftp server"); }));
    Server(server.Port(), "cam", "nowhere");
    Deliver("events/call", R"({"state":5})");
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("[W] can't set dir nowhere at ftp server"); }));
    int port = 0;
    // Listening and closing again yields a port number on which nothing answers, so the connection
    // is refused.
    const int closed = ftp_test::Listen(port);
    close(closed);
    Server(port, "cam", "");
    Deliver("events/call", R"({"state":5})");
    EXPECT_TRUE(WaitUntil([&] {
        return log.Contains("[W] can't connect to ftp server 127.0.0.1:" + std::to_string(port));
    }));
    // The server took the frame and then could not keep it.
    ftp_test::ScriptedFtpServer lost([](ftp_test::ScriptedFtpServer::Session& s) {
        // The session accepts the login and the upload command, reads the data to its end, and
        // only then reports the failure. The upload must therefore wait for the final reply and
        // not take the sent data as success.
        s.GreetAndLogin();
        s.ReadLine();
        if (!s.StartTransfer()) {
            return;
        }
        s.ReadDataToEnd();
        s.Send("451 Local error in processing.\r\n");
    });
    Server(lost.Port(), "cam", "");
    Deliver("events/call", R"({"state":5})");
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("[W] can't send file to ftp server"); }));
    lost.Finish();
    // One data connection shows that the failed upload was not tried a second time.
    EXPECT_EQ(1, lost.DataConnections());
}

TEST_F(PhotoUploadTest, ShutdownDuringAnUploadWaitsForIt) {
    // Set by the server's session as soon as it begins, before any greeting is sent. It tells the
    // test that the upload has connected.
    std::atomic<bool> greeted{false};
    ftp_test::ScriptedFtpServer server([&](ftp_test::ScriptedFtpServer::Session& session) {
        greeted = true;
        session.Silence();
    });
    Server(server.Port(), "cam", "");
    Deliver("events/access", R"({"state":1,"id":""})");
    ASSERT_TRUE(WaitUntil([&] { return greeted.load(); }));
    // The upload still waits for the greeting: the manager and the receiver go now.
    manager_.reset();
    images_.reset();
}

TEST(EventManagerBrokerTest, AsksForTheDeviceInformationAfterConnecting) {
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    BrokerPortEnv port(broker.Port());
    TestSubscriber sent(broker.Port(), {"device/info/refresh"});
    // The subscriber listens before the connection starts, so the request cannot be missed.
    ASSERT_TRUE(sent.Start());
    LogCapture log;
    auto connection = std::make_shared<MqttConnection>();
    // Created before the connection starts, so it is in place when the connection comes up. The 50
    // shortens the delay before the request, and the second manager below keeps the default.
    auto manager =
        std::make_unique<EventManager>(connection, std::make_shared<ImageReceiver>(), 50);
    connection->Start("Quenta");
    ASSERT_TRUE(sent.WaitFor(1));
    // Only the length of the request is checked, not its text.
    EXPECT_EQ(10u, sent.Messages()[0].payload.size());
    EXPECT_TRUE(log.Contains(
        "[I] EventManager connected, send request to get device info and digital input state"));
    // A manager destroyed during the delay ends its thread without asking.
    auto slow = std::make_unique<EventManager>(connection, std::make_shared<ImageReceiver>());
    // The connection is already up, so the test calls the handler itself to start the delay.
    slow->OnConnected();
    slow.reset();
    manager.reset();
    connection.reset();
}

}  // namespace
