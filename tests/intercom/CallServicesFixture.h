// The call processing and access management services against a real broker, with the settings,
// aliases and ranges services they work with and a serial link that records what is sent to the
// board instead of writing it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/access/AccessManagementService.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/Crc.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestBroker.h"

namespace calls_test {

using namespace settings_test;

struct SentFrame {
    uint8_t command;
    std::vector<uint8_t> payload;
};

// Frames sent to the board are kept, never written.
class RecordingUart : public UartModule {
public:
    void SendFrame(uint8_t command, const uint8_t* payload, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({command, std::vector<uint8_t>(payload, payload + length)});
    }
    std::vector<SentFrame> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    // A check byte that no frame of this length sent so far has. An acknowledgement names only a
    // length and a CRC, and the line and voltage frames are both 33 bytes: a made-up wrong check
    // byte may name the other pending frame.
    uint8_t CheckByteOfNoFrame(size_t length) {
        bool taken[256] = {};
        for (const SentFrame& f : Frames()) {
            if (f.payload.size() == length) {
                taken[CalcCrc8(0xFF, f.payload.data(), f.payload.size())] = true;
            }
        }
        uint8_t crc = 0;
        while (taken[crc]) {
            ++crc;
        }
        return crc;
    }

private:
    std::mutex mutex_;
    std::vector<SentFrame> frames_;
};

// Holds a list's lock on a thread of its own for a while, as a long search would; the searches
// and additions of the list wait meanwhile.
class ListHolder {
public:
    explicit ListHolder(CallersAliasesList& list, int holdMs = 200) {
        std::promise<void> held;
        std::future<void> ready = held.get_future();
        thread_ = std::thread([&list, holdMs, &held] {
            std::lock_guard<std::recursive_mutex> lock(list.lock);
            held.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        });
        ready.wait();
    }
    ~ListHolder() { Join(); }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

inline std::string AliasJson(const std::string& k, const std::string& v, const std::string& akc,
                             int os) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v + "\",\"ct\":0,\"uc\":\"\",\"akc\":\"" + akc +
           "\",\"os\":" + std::to_string(os) + ",\"dtuc\":0}";
}

inline std::string RangeJson(const std::string& house, int start, int end, int os) {
    return "{\"house\":\"" + house + "\",\"adr\":\"A\",\"start\":" + std::to_string(start) +
           ",\"end\":" + std::to_string(end) +
           ",\"call\":\"XXXXYYYY\",\"os\":" + std::to_string(os) + ",\"ct\":0}";
}

// A 0x2C payload: stamp, reader type, 23 data bytes, data length.
inline std::vector<uint8_t> CardRecord(int type, const std::vector<uint8_t>& data, int offset = 0,
                                       int length = -1) {
    std::vector<uint8_t> record(AccessManagementService::kCardDataSize, 0);
    record[4] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < data.size() && 5 + offset + i < 28; ++i) {
        record[5 + offset + i] = data[i];
    }
    record[28] = static_cast<uint8_t>(length < 0 ? data.size() : static_cast<size_t>(length));
    return record;
}

// A 0x31 payload: stamp, event kind, key mask, typed text.
inline std::vector<uint8_t> KeypadEvent(uint16_t mask, const std::string& text = "",
                                        uint8_t kind = 1) {
    std::vector<uint8_t> payload(27, 0);
    payload[4] = kind;
    payload[5] = static_cast<uint8_t>(mask & 0xFF);
    payload[6] = static_cast<uint8_t>(mask >> 8);
    std::memcpy(payload.data() + 7, text.data(), text.size() < 20 ? text.size() : 20);
    return payload;
}

class CallServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        aliases_ = std::make_unique<CallersAliasesService>(connection_, *settings_);
        ranges_ = std::make_unique<ApartmentsRangesService>(connection_);
        doors_ = std::make_unique<DoorControlService>(*settings_, connection_);
        calls_ = std::make_unique<CallProcessingService>(
            *settings_, connection_, uart_, *aliases_, *ranges_, *doors_,
            DialedNumberProcessing::kDefaultDelays, *callsClock_);
        access_ = std::make_unique<AccessManagementService>(*settings_, connection_, uart_,
                                                            *aliases_, ranges_->GetList(), *doors_);
        TestSubscriber sections(broker_.Port(), kGetTopics);
        ASSERT_TRUE(sections.Start());
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"events/call", "controls/sip/cancel", "sound/message",
                                     "controls/script/cmd", "events/access", "aliases/list/changed",
                                     "apart_ranges/list/changed"});
        ASSERT_TRUE(out_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(sections.WaitFor(1));
    }
    void TearDown() override {
        access_.reset();
        calls_.reset();
        doors_.reset();
        ranges_.reset();
        aliases_.reset();
        settings_.reset();
    }

    template <typename Edit>
    void EditSettings(Edit edit) {
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        edit(settings_->Record());
    }
    // Adds the aliases through the service's topic and waits for its notice.
    void AddAliases(const std::vector<std::string>& items) {
        std::string list;
        for (const std::string& item : items)
            list += (list.empty() ? "" : ",") + item;
        const size_t before = On("aliases/list/changed").size();
        const std::string payload =
            "{\"username\":\"admin\",\"interface\":2,\"settings\":[" + list + "]}";
        aliases_->OnMessage("aliases/add", payload.c_str(), static_cast<int>(payload.size()));
        ASSERT_TRUE(WaitUntil([&] { return On("aliases/list/changed").size() > before; }, 60000));
    }
    void AddRange(const std::string& range) {
        const size_t before = On("apart_ranges/list/changed").size();
        const std::string payload = "[" + range + "]";
        ranges_->OnMessage("apart_ranges/add", payload.c_str(), static_cast<int>(payload.size()));
        ASSERT_TRUE(
            WaitUntil([&] { return On("apart_ranges/list/changed").size() > before; }, 60000));
    }
    std::vector<std::string> On(const std::string& topic) const { return out_->Payloads(topic); }
    size_t Count() const { return out_->Messages().size(); }
    // Publishes a marker through the services' own connection and waits for it: everything the
    // services published before has arrived by then. Gives the index of the marker.
    size_t Settle() {
        const std::string marker = "{\"msg\":-" + std::to_string(++markers_) + "}";
        connection_.Publish("sound/message", marker.c_str(), 0);
        size_t at = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<TestMessage> all = out_->Messages();
                for (size_t i = 0; i < all.size(); ++i) {
                    if (all[i].topic == "sound/message" && all[i].payload == marker) {
                        at = i;
                        return true;
                    }
                }
                return false;
            },
            60000));
        return at;
    }
    // What the services published after the first `from` messages, up to a marker.
    std::vector<std::string> SettledTranscript(size_t from) {
        const size_t end = Settle();
        std::vector<std::string> result;
        const std::vector<TestMessage> all = out_->Messages();
        for (size_t i = from; i < end; ++i) {
            if (all[i].topic == "aliases/list/changed" ||
                all[i].topic == "apart_ranges/list/changed" ||
                (all[i].topic == "sound/message" &&
                 all[i].payload.find("-") != std::string::npos)) {
                continue;
            }
            result.push_back(all[i].topic + " " + all[i].payload);
        }
        return result;
    }

    // Moves the clock a step at a time until done() holds; false if it never does within steps.
    template <typename Done>
    static bool MoveUntil(ManualClock& clock, Done done, std::chrono::milliseconds step,
                          int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            if (done())
                return true;
            clock.Advance(step);
        }
        return done();
    }

    // What the call services' timers count on; a fixture that moves time by hand points it at its
    // own clock before SetUp.
    TimerClock* callsClock_ = &TimerClock::Steady();
    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    RecordingUart uart_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<CallersAliasesService> aliases_;
    std::unique_ptr<ApartmentsRangesService> ranges_;
    std::unique_ptr<DoorControlService> doors_;
    std::unique_ptr<CallProcessingService> calls_;
    std::unique_ptr<AccessManagementService> access_;
    std::unique_ptr<TestSubscriber> out_;
    int markers_ = 0;
};

}  // namespace calls_test
