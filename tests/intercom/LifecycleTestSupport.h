// Shared by the device lifecycle tests: a serial link that records the frames it is given, the
// board's acknowledgements of them, and the board service beside a real broker.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/boardlink/ZorProtocol.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace lifecycle_test {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t command;
    Bytes payload;
};

// The serial link without a device: frames and short acknowledgements are recorded.
class RecordingUart : public UartModule {
public:
    void SendFrame(uint8_t command, const uint8_t* payload, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({command, Bytes(payload, payload + length)});
    }
    void SendAck(const uint8_t* payload, uint16_t ackLength) override {
        std::lock_guard<std::mutex> lock(mutex_);
        acks_.push_back(Bytes(payload, payload + ackLength));
    }
    std::vector<Frame> Frames(uint8_t command = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Frame> found;
        for (const Frame& f : frames_) {
            if (command == 0 || f.command == command) {
                found.push_back(f);
            }
        }
        return found;
    }
    std::vector<Bytes> Acks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return acks_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
        acks_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<Bytes> acks_;
};

// The 0xA4 frame the board answers a payload with.
inline Bytes ShortAck(const Bytes& payload) {
    Bytes ack(kZorAckFrameSize);
    ZorProtocolEncodeAck(ack.data(), payload.data(), static_cast<uint16_t>(payload.size()),
                         static_cast<uint16_t>(payload.size()));
    return ack;
}

// The 0xA3 frame the board answers a firmware block or a versions frame with.
inline Bytes BlockAck(const Bytes& payload) {
    Bytes ack(kZorFirmwareAckFrameSize);
    ZorProtocolEncodeFirmwareAck(ack.data(), payload.data(), static_cast<uint16_t>(payload.size()));
    return ack;
}

inline uint32_t U32(const Bytes& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// Index of the first line that starts with the text, or -1.
inline int LineIndex(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, start.size(), start) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, start.size(), start) == 0;
    }));
}

// A board service over a recording link, connected to a real broker with a subscriber.
class BoardServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
    }
    void TearDown() override {
        service_.reset();
        settings_.reset();
    }
    // The services made by beforeStart register before the connection subscribes.
    void Connect(const std::vector<std::string>& topics, uint32_t retryMs = 60000,
                 const std::function<void()>& beforeStart = nullptr) {
        subscriber_ = std::make_unique<TestSubscriber>(broker_.Port(), topics);
        ASSERT_TRUE(subscriber_->Start());
        PeriphBoardTimings timings;
        timings.identityRequestMs = 60000;
        timings.statusMs = 60000;
        timings.scriptRetryMs = retryMs;
        timings.clearRetryMs = retryMs;
        timings.hardResetRetryMs = retryMs;
        service_ = std::make_unique<PeriphBoardManagementService>(*settings_, connection_, board_,
                                                                  nullptr, nullptr, timings);
        if (beforeStart) {
            beforeStart();
        }
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    std::vector<std::string> Payloads(const std::string& topic) {
        return subscriber_->Payloads(topic);
    }
    // Acknowledges the last frame of the command as the board does; true when it was taken.
    bool Acknowledge(uint8_t command) {
        const auto frames = board_.Frames(command);
        return !frames.empty() && service_->OnShortFrame(ShortAck(frames.back().payload).data());
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    RecordingUart board_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<PeriphBoardManagementService> service_;
    std::unique_ptr<TestSubscriber> subscriber_;
};

}  // namespace lifecycle_test
