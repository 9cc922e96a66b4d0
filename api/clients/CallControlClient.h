// Starts and ends calls to a dialled number through the intercom program, and tells whether a
// call is going on: the settings routes refuse audio changes during a conversation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/clients/ReplySlot.h"
#include "api/clients/SettingsVerdict.h"
#include "common/runtime/MqttHandler.h"

class MqttConnection;

class CallControlClient : public MqttHandler {
public:
    static constexpr int32_t kDialWaitMs = 5000;

    enum DialResult {
        kDialStarted = 0,
        kDialNoAnswer = 1,
        kDialNotFound = 2,
        kDialRefused = 3,
        kDialBlocked = 4,
        kDialNotSent = 5,
    };

    static constexpr int32_t kCancelWaitMs = 5000;

    // cancelWaitMs: how long an end waits for the intercom's answer.
    explicit CallControlClient(std::shared_ptr<MqttConnection> connection,
                               int32_t cancelWaitMs = kCancelWaitMs);
    ~CallControlClient() override;
    CallControlClient(const CallControlClient&) = delete;
    CallControlClient& operator=(const CallControlClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // Publishes the number as given and takes the next call event (of whichever call) as the
    // outcome; blocks up to kDialWaitMs. Dials take turns: an event tells no dial from another.
    int DialAlias(const std::string& number);
    // Asks the intercom to end the call: kTaken once it answers with the call events of the end
    // (its own, carrying the request's tag), kNotSent when the publish failed, kNoVerdict when
    // nothing came within cancelWaitMs. Ends take turns of their own: a dial's wait holds none.
    SettingsVerdict CancelCall();
    // Idle states are 0, 1, 2 and 11 to 14; a negative state counts as a large one.
    bool IsCallActive() const;

protected:
    // Everything the client sends goes through here.
    virtual int Publish(const char* topic, const std::string& text, int flag);

private:
    std::atomic<uint32_t> lastState_{0};
    std::mutex dialTurn_;
    ReplySlot callEventSlot_;
    std::mutex cancelTurn_;
    ReplySlot cancelAnswer_;
    int32_t cancelWaitMs_;
    std::shared_ptr<MqttConnection> connection_;
};
