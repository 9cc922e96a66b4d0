// The intercom program's service through which a cloud service controls the panel: JSON-RPC
// requests on "iot/requests/<method>" answered on "iot/responses", access and exit-button updates
// on "iot/updates" and the online state on "iot/statuses/device_status". Works only while the
// IoT cloud section of the main settings is complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "intercom/periph/PeriphBoardListener.h"

class CallersAliasesList;
class CallersAliasesService;
class DisplayImageTransfer;
class DoorControlService;
class GeneralSettingsService;
class JsonObject;
class MqttConnection;
class OneShotTimer;
class TimeSettingsService;
class UartModule;

// The request identifier read from the raw text of a request that did not parse; 0 when none can
// be read.
unsigned int GetId(const char* text);
// An unsigned decimal number of at most 32 bits; 0 (with its log line) otherwise.
unsigned int GetDigit(const char* text);

class IotCloudBridge : public MqttHandler, public PeriphBoardListener {
public:
    static constexpr uint32_t kStatusDelayMs = 2000;

    // Sets the wall clock; the default one records the change in the command runner's record
    // mode and sets the real clock otherwise.
    using ClockSetter = bool (*)(long time);

    // The display image transfer may be null: the picture requests then find no picture.
    IotCloudBridge(GeneralSettingsService& settings, MqttConnection& connection,
                   CallersAliasesService& aliases, TimeSettingsService& time, UartModule& uart,
                   DoorControlService& doors, DisplayImageTransfer* image,
                   uint32_t statusDelayMs = kStatusDelayMs, ClockSetter clock = nullptr);
    ~IotCloudBridge() override;
    IotCloudBridge(const IotCloudBridge&) = delete;
    IotCloudBridge& operator=(const IotCloudBridge&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnDisconnected() override {}
    void OnConnected() override;
    // On the serial link's receive thread.
    void OnDeviceIdDataReceived(const uint8_t* payload) override;

    void SendResult(const char* topic, unsigned int id, const char* status);
    void SendError(const char* topic, unsigned int id, int code, const char* message);
    void SendDeviceStatus(bool online);

    void OnAccessEvent(const char* payload, int length);
    // The script signal topic's handler; the board's own script signal is not followed here.
    using PeriphBoardListener::OnScriptSignal;
    void OnScriptSignal(const char* payload, int length);
    void SendCardAccessUpdate(const char* uuid, const char* key, int relayIndex, bool granted);
    void SendCodeAccessUpdate(const char* uuid, const char* code, int relayIndex, bool granted);
    void SendDoorOpenUpdate(int relayIndex);

    // Whether the IoT cloud section is complete: a host, a port, and TLS or a whole login.
    bool SettingsComplete();

    // The handlers, one per topic.
    void UnlockRequest(const char* payload, int length);
    void UnlockResponse(const char* payload, int length);
    void SetTimeRequest(const char* payload, int length);
    void SetSipRequest(const char* payload, int length);
    void SetAliasesRequest(const char* payload, int length);
    void AddAliasesRequest(const char* payload, int length);
    void DelAliasesRequest(const char* payload, int length);
    void SetKeysRequest(const char* payload, int length);
    void AddKeysRequest(const char* payload, int length);
    void DelKeysRequest(const char* payload, int length);
    void SetCodesRequest(const char* payload, int length);
    void AddCodesRequest(const char* payload, int length);
    void DelCodesRequest(const char* payload, int length);
    void SetServiceCallButtonRequest(const char* payload, int length);
    void SetVultanRequest(const char* payload, int length);
    void SetSl0Profile(const char* payload, int length);
    void SetSl3Profile(const char* payload, int length);
    void RelayProfile(const char* payload, int length);
    void InputsProfile(const char* payload, int length);
    void SetWebRtcRequest(const char* payload, int length);
    void SetVideoChannelsRequest(const char* payload, int length);
    void GetSipChannelRequest(const char* payload, int length);
    void SetSipChannelRequest(const char* payload, int length);
    void GetCustomImageRequest(const char* payload, int length);
    void SetCustomImageRequest(const char* payload, int length);

private:
    static void OnStatusTimer(void* bridge);
    static bool SetWallClock(long time);

    // Parses the request with its parameters model; true when it parsed and names the method.
    // Otherwise answers "Has parse error." with the id read from the raw text (code 0: no answer).
    bool ParseRequest(const char* payload, int length, const char* method, JsonObject* params,
                      int code, unsigned int* id);
    // The section in the settings change envelope (empty user, the cloud's interface); takes the
    // section model.
    void PublishSettings(const char* topic, JsonObject* section);
    void PublishText(const char* topic, JsonObject& model, int retain);
    // Sends the update as a request with the current time as id.
    void SendUpdate(const char* method, JsonObject* params, unsigned int now);
    bool IgnorePlan();
    // Keys and codes as alias records (akc or uc), in a new list of the caller's.
    CallersAliasesList* BuildKeyRecords(JsonObject& model, bool codes);
    // A directory change the aliases service could not store: logged and answered as an error.
    void RefuseNotStored(const char* handler, unsigned int id, int code);
    // Publishes the output-script block as the device input/output section.
    void PublishScripts(const char* block);

    GeneralSettingsService& settings_;
    MqttConnection& connection_;
    CallersAliasesService& aliases_;
    TimeSettingsService& time_;
    UartModule& uart_;
    DoorControlService& doors_;
    DisplayImageTransfer* const image_;
    const ClockSetter clock_;
    OwnedTimer<OneShotTimer> statusTimer_;

    std::mutex unlockLock_;
    uint16_t unlockMask_ = 0;
    int32_t unlockId_ = -1;
    uint16_t relayStates_ = 0;
    // Written by the serial link's receive thread, read by the status timer's.
    std::atomic<int32_t> boardHardware_{-1};
};
