// The board service in the running intercom program, with the board simulator on a pseudo-terminal
// and a real broker: status frames after the identity report, the device information, relay
// outputs and their republication after a reconnection, relay levels held by free passage and by
// an emergency, the cloud's relay profile, emergency mode, script commands repeated until the board
// confirms them, script signals, sounds, SIP registration and board log records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text/DateTimeHelper.h"
#include "json/JsonBoolField.h"
#include "shared/settings/FreePassageSettingsModel.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

std::string HexOf(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// The payload bytes the simulator printed for the n-th (from 1) frame of the command.
std::string DataLine(const std::string& output, const std::string& command, int n) {
    const std::string prefix = "rx " + command + " data";
    size_t at = std::string::npos;
    size_t from = 0;
    for (int i = 0; i < n; ++i) {
        at = output.find(prefix, from);
        if (at == std::string::npos) {
            return "";
        }
        from = at + 1;
    }
    const size_t end = output.find('\n', at);
    return output.substr(at + prefix.size(), end - at - prefix.size());
}

class BoardManagementProgramTest : public ProgramWithBoardTest {
protected:
    BoardManagementProgramTest() : ProgramWithBoardTest("bmp") {}
    std::unique_ptr<TestSubscriber> Subscribe(const std::vector<std::string>& topics) {
        auto subscriber = std::make_unique<TestSubscriber>(broker_.Port(), topics);
        EXPECT_TRUE(subscriber->Start());
        return subscriber;
    }
    static int Count(const TestSubscriber& s, const std::string& topic,
                     const std::string& payload = "") {
        int count = 0;
        for (const TestMessage& m : s.Messages()) {
            if (m.topic == topic && (payload.empty() || m.payload == payload)) {
                ++count;
            }
        }
        return count;
    }
    static bool WaitMessage(const TestSubscriber& s, const std::string& topic,
                            const std::string& payload = "", int count = 1, int timeoutMs = 60000) {
        return WaitUntil([&] { return Count(s, topic, payload) >= count; }, timeoutMs);
    }
    static std::string Last(const TestSubscriber& s, const std::string& topic) {
        return s.Latest(topic);
    }
    // Waits until the program is connected and the board has reported.
    void WaitReady() {
        ASSERT_TRUE(program_.WaitLog("[C] Board model")) << program_.Output();
        auto events = Subscribe({"events/device"});
        ASSERT_TRUE(WaitMessage(*events, "events/device")) << program_.Output();
    }
    // Every board frame sent before this has been handled once it returns.
    void SyncBoardFrames(TestSubscriber& signals) {
        const int before = Count(signals, "controls/script/signal");
        Board("event 34 02 0000 00 00000000");
        ASSERT_TRUE(WaitMessage(signals, "controls/script/signal", "", before + 1));
    }
};

TEST_F(BoardManagementProgramTest, StatusFramesFollowTheIdentityReportAndBoardLogsAreLogged) {
    StartBoard({"--mode-flags-interval", "0"});
    Board("hold 3C");
    program_.Start();
    auto info = Subscribe({"device/info"});
    // Without the identity the program neither sends status frames nor comes onto the broker.
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard tx DeviceIdData", 2, 60000)) << program_.Output();
    ASSERT_TRUE(broker_.Publish("device/info/refresh", ""));
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x10"), 0) << board_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "[I] OnConnect"), 0) << program_.Output();

    Board("release 3C");
    Board("identity");
    ASSERT_TRUE(program_.WaitLog("[C] Board model: 12345678, fw: 1.2, hw: 0003"));
    // Its first publications follow its subscriptions.
    auto sections = Subscribe({"settings/common/get"});
    ASSERT_TRUE(WaitMessage(*sections, "settings/common/get")) << program_.Output();
    ASSERT_TRUE(broker_.Publish("device/info/refresh", ""));
    ASSERT_TRUE(WaitMessage(*info, "device/info")) << program_.Output();
    // The identity is in: no system fault; the keypad and NFC wait for the board's mode flags.
    EXPECT_NE(Last(*info, "device/info")
                  .find("\"state\":\"No keypad! NFC not secured. No 'IoT Cloud' certificates! \""),
              std::string::npos)
        << Last(*info, "device/info");
    ASSERT_TRUE(board_.WaitLog("rx 0x10 len 9", 2, 60000)) << board_.Output();
    // Status bits, then the local time as the board keeps it.
    const std::string data = DataLine(board_.Output(), "0x10", 2);
    ASSERT_EQ(data.size(), 27u) << data;
    unsigned t[4];
    ASSERT_EQ(sscanf(data.c_str() + 15, " %x %x %x %x", &t[0], &t[1], &t[2], &t[3]), 4);
    const long sent = static_cast<long>(t[0] | (t[1] << 8) | (t[2] << 16) | (t[3] << 24));
    EXPECT_NEAR(sent, DateTimeHelper::GetSystemTimestamp(false), 10);

    // Ten records: levels 1 to 4 are logged by their tag, 0 and 5 not at all.
    std::vector<uint8_t> records(1364, 0);
    const uint8_t levels[10] = {0, 1, 2, 3, 4, 5, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) {
        records[i * 136] = levels[i];
        const std::string text = "board says " + std::to_string(i);
        std::copy(text.begin(), text.end(), records.begin() + i * 136 + 4);
    }
    Board("event 3E " + HexOf(records));
    ASSERT_TRUE(program_.WaitLog("[I] PB_V2:: board says 4")) << program_.Output();
    const std::string log = program_.Output();
    EXPECT_NE(log.find("[W] PB_V2:: board says 1"), std::string::npos);
    EXPECT_NE(log.find("[E] PB_V2:: board says 2"), std::string::npos);
    EXPECT_NE(log.find("[C] PB_V2:: board says 3"), std::string::npos);
    EXPECT_EQ(log.find("board says 0"), std::string::npos);
    EXPECT_EQ(log.find("board says 5"), std::string::npos);
    EXPECT_TRUE(board_.WaitLog("rx ack len 1368")) << board_.Output();
}

TEST_F(BoardManagementProgramTest, DeviceInformationIsReadyWithKeypadNfcAndCertificates) {
    for (const char* file : {"/storage0/certs/mqtt/cafile.pem", "/storage0/certs/mqtt/certfile.pem",
                             "/storage0/certs/mqtt/keyfile.pem"}) {
        std::ofstream(root_.Root().Make(file)) << "x";
    }
    const std::string caches = root_.Root().Make("/proc/sys/vm/drop_caches");
    std::ofstream(caches) << "0";
    StartBoard({"--mode-flags-interval", "0"});
    program_.Start();
    WaitReady();
    Board("flags 0003");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard tx DeviceIdData"));
    auto info = Subscribe({"device/info"});
    // The flags frame and the request take different ways: ask until the flags are there.
    ASSERT_TRUE(WaitUntil(
        [&] {
            broker_.Publish("device/info/refresh", "{\"dropMemCaches\":true}");
            return WaitUntil(
                [&] {
                    return Last(*info, "device/info").find("\"state\":\"Ready\"") !=
                           std::string::npos;
                },
                500);
        },
        60000))
        << Last(*info, "device/info");
    const std::string text = Last(*info, "device/info");
    EXPECT_EQ(ReadFile(caches), "3");
    for (const char* part :
         {"{\"uuid\":\"00112233-4455-6677-8899-aabbccddeeff\",\"serial_number\":"
          "\"SIM0000000000001\","
          "\"state\":\"Ready\",\"time\":",
          ",\"camera_model\":385908865,\"camera_sw\":",
          ",\"camera_hw\":2,\"board_model\":305419896,"
          "\"board_sw\":258,\"board_hw\":3,\"product\":\"QX-5050\",\"totalMem\":",
          ",\"virgin_status\":false,\"periph_board_rev\":\"PB-SIM\",\"pppd_uptime\":",
          ",\"gpio_config\":890692352}"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    int keys = 0;
    for (size_t at = text.find("\":"); at != std::string::npos; at = text.find("\":", at + 1)) {
        ++keys;
    }
    EXPECT_EQ(keys, 29) << text;
}

TEST_F(BoardManagementProgramTest, VirginBoardIsNotedOncePerRun) {
    StartBoard({"--virgin"});
    program_.Start();
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard PERIPHBRD_VIRGIN")) << program_.Output();
    Board("identity");
    ASSERT_TRUE(program_.WaitLog("[C] Board model", 2)) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "PERIPHBRD_VIRGIN"), 1);
}

TEST_F(BoardManagementProgramTest, RelayOutputsAndTheirRepublicationAfterAReconnection) {
    StartBoard();
    program_.Start();
    WaitReady();
    auto io = Subscribe({"device/di/get", "device/do/get", "controls/script/signal"});
    const std::string quiet = "event 31 03 0000 0000 000000000000000000000000000000000000";
    Board(quiet);
    ASSERT_TRUE(WaitMessage(*io, "device/do/get"));
    EXPECT_EQ(Last(*io, "device/di/get"),
              R"([{"name":"Input A","state":0},{"name":"Input B","state":0},)"
              R"({"name":"Input C","state":0}])");
    Board(quiet);
    SyncBoardFrames(*io);
    EXPECT_EQ(Count(*io, "device/di/get"), 1);
    EXPECT_EQ(Count(*io, "device/do/get"), 1);

    ASSERT_TRUE(broker_.Publish("device/do/set", R"([{"name":"Relay 2","state":1}])"));
    ASSERT_TRUE(board_.WaitLog("rx 0x30 len 8")) << board_.Output();
    EXPECT_EQ(DataLine(board_.Output(), "0x30", 1).substr(12), " 02 00 02 00");
    Board("event 31 03 0000 0200 000000000000000000000000000000000000");
    ASSERT_TRUE(WaitMessage(*io, "device/do/get", "", 2));
    EXPECT_EQ(Last(*io, "device/do/get"),
              R"([{"name":"Relay 1","state":0},{"name":"Relay 2","state":1},)"
              R"({"name":"Relay 3","state":0}])");
    ASSERT_TRUE(broker_.Publish("device/do/set", R"([{"name":"Relay 2","state":1}])"));
    ASSERT_TRUE(board_.WaitLog("rx 0x30 len 8", 2)) << board_.Output();
    EXPECT_EQ(DataLine(board_.Output(), "0x30", 2).substr(12), " 02 00 00 00");

    // After the broker comes back, the same event publishes both lists once more.
    io.reset();
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    auto again = Subscribe({"device/di/get", "device/do/get", "controls/script/signal",
                            "events/device", "events/sip/registration"});
    ASSERT_TRUE(WaitMessage(*again, "events/device", "", 1, 60000)) << program_.Output();
    EXPECT_EQ(Last(*again, "events/device"), R"({"state":3,"event":0,"message":""})");
    EXPECT_TRUE(WaitMessage(*again, "events/sip/registration",
                            R"({"state":10,"number":"","id":"","type":0,"sipProxyVolume":0,)"
                            R"("reason":0})"));
    const std::string relay2 = "event 31 03 0000 0200 000000000000000000000000000000000000";
    Board(relay2);
    Board(relay2);
    SyncBoardFrames(*again);
    EXPECT_EQ(Count(*again, "device/di/get"), 1);
    EXPECT_EQ(Count(*again, "device/do/get"), 1);
}

TEST_F(BoardManagementProgramTest, EmergencyModeSwitchesTheEnabledModesOff) {
    StartBoard({"--mode-flags-interval", "0"});
    program_.Start();
    WaitReady();
    auto watch = Subscribe(
        {"events/device", "settings/mode/freepassage/set", "settings/mode/freepassage/get"});
    auto* section = new FreePassageSettingsModel();
    section->active->value = true;
    ASSERT_TRUE(broker_.Publish("settings/mode/freepassage/set", Envelope("admin", 1, section)));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Last(*watch, "settings/mode/freepassage/get").find("\"active\":true") !=
                   std::string::npos;
        },
        60000));

    Board("flags 0020");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx On emergency mode")) << program_.Output();
    EXPECT_TRUE(WaitMessage(*watch, "events/device", R"({"state":32,"event":0,"message":""})"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const TestMessage& m : watch->Messages()) {
                if (m.topic == "settings/mode/freepassage/set" &&
                    m.payload.find(R"({"username":"root","interface":3,)") == 0 &&
                    m.payload.find("\"active\":false") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        60000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Last(*watch, "settings/mode/freepassage/get").find("\"active\":false") !=
                   std::string::npos;
        },
        60000));
    Board("flags 0000");
    EXPECT_TRUE(program_.WaitLog("[I] PeriphBoard rx Off emergency mode")) << program_.Output();
}

// Relay levels from the broker reach the board through the door controller: the free-passage
// schedule holds the relay it holds when that relay alone is asked for, and in an emergency a relay
// that its script drives is left to the script (the factory scripts drive Relay 1 and Relay 2).
TEST_F(BoardManagementProgramTest, RelayLevelsHeldByFreePassageAndEmergency) {
    // The simulated board moves its relays on each relay frame and reports them.
    StartBoard({"--mode-flags-interval", "0"});
    program_.Start();
    WaitReady();
    auto watch = Subscribe({"device/do/get", "settings/mode/freepassage/get"});
    auto* section = new FreePassageSettingsModel();
    section->active->value = true;
    section->outputsSet->value = 0x02;
    for (JsonBoolField* day : {section->mon, section->tue, section->wed, section->thu, section->fri,
                               section->sat, section->sun}) {
        day->value = true;
    }
    ASSERT_TRUE(broker_.Publish("settings/mode/freepassage/set", Envelope("admin", 1, section)));
    auto freePassage = [&](const char* active) {
        return WaitUntil(
            [&] {
                return Last(*watch, "settings/mode/freepassage/get").find(active) !=
                       std::string::npos;
            },
            60000);
    };
    ASSERT_TRUE(freePassage("\"active\":true")) << program_.Output();
    Board("event 31 03 0000 0000 000000000000000000000000000000000000");
    ASSERT_TRUE(WaitMessage(*watch, "device/do/get")) << program_.Output();
    auto levels = [](int r1, int r2, int r3) {
        return "[{\"name\":\"Relay 1\",\"state\":" + std::to_string(r1) +
               "},{\"name\":\"Relay 2\",\"state\":" + std::to_string(r2) +
               "},{\"name\":\"Relay 3\",\"state\":" + std::to_string(r3) + "}]";
    };
    auto set = [&](const char* relay, int state) {
        return broker_.Publish("device/do/set", "[{\"name\":\"" + std::string(relay) +
                                                    "\",\"state\":" + std::to_string(state) + "}]");
    };

    // Relay 2 alone is held; with Relay 3 beside it, it is not.
    ASSERT_TRUE(set("Relay 2", 1));
    ASSERT_TRUE(broker_.Publish("device/do/set",
                                R"([{"name":"Relay 2","state":1},{"name":"Relay 3","state":1}])"));
    ASSERT_TRUE(board_.WaitLog("rx 0x30 len 8")) << board_.Output();
    EXPECT_EQ(DataLine(board_.Output(), "0x30", 1).substr(12), " 06 00 06 00");
    ASSERT_TRUE(WaitMessage(*watch, "device/do/get", levels(0, 1, 1))) << program_.Output();

    // In an emergency Relay 1 and Relay 2 are their scripts', Relay 3 is not.
    Board("flags 0020");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx On emergency mode")) << program_.Output();
    ASSERT_TRUE(set("Relay 1", 1));
    ASSERT_TRUE(set("Relay 2", 0));
    ASSERT_TRUE(set("Relay 3", 0));
    ASSERT_TRUE(board_.WaitLog("rx 0x30 len 8", 2)) << board_.Output();
    EXPECT_EQ(DataLine(board_.Output(), "0x30", 2).substr(12), " 02 00 04 00");
    ASSERT_TRUE(WaitMessage(*watch, "device/do/get", levels(0, 1, 0))) << program_.Output();

    // The emergency switched free passage off; once it ends, Relay 2 moves again.
    ASSERT_TRUE(freePassage("\"active\":false")) << program_.Output();
    Board("flags 0000");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx Off emergency mode")) << program_.Output();
    ASSERT_TRUE(set("Relay 2", 0));
    ASSERT_TRUE(board_.WaitLog("rx 0x30 len 8", 3)) << board_.Output();
    EXPECT_EQ(DataLine(board_.Output(), "0x30", 3).substr(12), " 00 00 02 00");
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x30 len 8"), 3);
}

// The cloud's relay profile sets the relays by the same road: its relay levels, published on the
// broker, come back to the door controller and reach the board as one relay frame.
TEST_F(BoardManagementProgramTest, CloudRelayProfileSetsTheRelays) {
    StartBoard();
    program_.Start();
    WaitReady();
    auto watch = Subscribe({"device/do/get", "settings/iot/get", "iot/responses"});
    Board("event 31 03 0000 0000 000000000000000000000000000000000000");
    ASSERT_TRUE(WaitMessage(*watch, "device/do/get")) << program_.Output();
    ASSERT_TRUE(broker_.Publish(
        "settings/iot/set",
        R"({"username":"admin","interface":1,"settings":{"use_tls":true,"host":"cloud.example",)"
        R"("port":8883,"username":"","password":"","ignore_plan":false}})"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Last(*watch, "settings/iot/get").find("\"host\":\"cloud.example\"") !=
                   std::string::npos;
        },
        60000))
        << program_.Output();

    ASSERT_TRUE(broker_.Publish(
        "iot/requests/set_relay_profile",
        R"({"jsonrpc":"2.0","method":"set_relay_profile","params":{"relay1":1,"wait1":3000,)"
        R"("relay2":0,"wait2":3000,"relay3":0,"wait3":3000},"id":5})"));
    ASSERT_TRUE(WaitMessage(*watch, "iot/responses")) << program_.Output();
    EXPECT_NE(Last(*watch, "iot/responses").find("\"status\":\"success\""), std::string::npos)
        << Last(*watch, "iot/responses");
    ASSERT_TRUE(board_.WaitLog("rx 0x30 len 8")) << board_.Output();
    EXPECT_EQ(DataLine(board_.Output(), "0x30", 1).substr(12), " 01 00 01 00");
    EXPECT_TRUE(WaitMessage(*watch, "device/do/get",
                            R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":0},)"
                            R"({"name":"Relay 3","state":0}])"))
        << program_.Output();
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x30 len 8"), 1);
}

TEST_F(BoardManagementProgramTest, ScriptCommandIsRepeatedUntilTheBoardConfirmsIt) {
    StartBoard();
    program_.Start();
    WaitReady();
    auto access = Subscribe({"events/access"});
    Board("hold 33");
    ASSERT_TRUE(broker_.Publish(
        "controls/script/cmd",
        R"({"dest":"Relay 1","cmd":42,"src":1,"key":"","message":"type: 1, code: DEADBEEF"})"));
    EXPECT_TRUE(WaitMessage(*access, "events/access",
                            R"({"state":1,"message":"type: 1, code: DEADBEEF","id":"","outs":1})"));
    // The real repeat period: a second frame 1500 ms after the first.
    ASSERT_TRUE(board_.WaitLog("rx 0x33 len 11", 2, 60000)) << board_.Output();
    for (int n : {1, 2}) {
        EXPECT_EQ(DataLine(board_.Output(), "0x33", n).substr(12), " 2A 00 00 01 00 00 00");
    }
    Board("release 33");
    ASSERT_TRUE(board_.WaitLog("tx ack len 11", 1, 60000)) << board_.Output();
    const int sent = CountOf(board_.Output(), "rx 0x33 len 11");
    // Two status frames after the acknowledgement span a status period (2500 ms), longer than
    // the repeat period: a repeat would have reached the board before the second of them.
    const int statuses = CountOf(board_.Output(), "rx 0x10 len 9");
    ASSERT_TRUE(board_.WaitLog("rx 0x10 len 9", statuses + 2, 60000)) << board_.Output();
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x33 len 11"), sent) << board_.Output();
}

TEST_F(BoardManagementProgramTest, SignalsSoundsAndSipRegistration) {
    StartBoard();
    program_.Start();
    WaitReady();
    auto watch = Subscribe({"controls/script/signal", "sound/message"});
    Board("event 34 01 0100 00 00000000");
    ASSERT_TRUE(program_.WaitLog("[H] EVENT:104:1:Open door by exit button")) << program_.Output();
    EXPECT_TRUE(
        WaitMessage(*watch, "controls/script/signal", R"({"signal":1,"address":1,"origin":0})"));
    Board("event 2B 07");
    EXPECT_TRUE(WaitMessage(*watch, "sound/message", R"({"msg":7})"));
    EXPECT_TRUE(program_.WaitLog("[I] PeriphBoard rx SoundMessage: 7"));

    ASSERT_TRUE(broker_.Publish(
        "events/sip", R"({"state":2,"number":"","id":"","type":0,"sipProxyVolume":0,"reason":0})"));
    ASSERT_TRUE(program_.WaitLog("[H] EVENT:300:1:Successfully registered at SIP server"))
        << program_.Output();
    // Retained: a later subscriber gets it. One that came before the publication gets it live:
    // ask again with a later one.
    bool retained = false;
    for (int attempt = 0; attempt < 10 && !retained; ++attempt) {
        auto registration = Subscribe({"events/sip/registration"});
        ASSERT_TRUE(WaitMessage(*registration, "events/sip/registration",
                                R"({"state":2,"number":"","id":"","type":0,"sipProxyVolume":0,)"
                                R"("reason":0})"))
            << Last(*registration, "events/sip/registration");
        retained = registration->Messages().back().retained;
    }
    EXPECT_TRUE(retained);
}

}  // namespace
