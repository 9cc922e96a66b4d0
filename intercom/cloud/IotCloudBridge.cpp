/*
 * Connects the panel's MQTT topics to a cloud service. OnMessage finds the topic in a fixed table
 * and calls its handler, and nothing is dispatched while the cloud settings are incomplete.
 * ParseRequest checks a request and can answer a malformed one itself, while access and script
 * events are turned into update requests. Each connection starts a timer that reports the device
 * online, using the hardware revision that the serial thread stored earlier.
 */
#include "intercom/cloud/IotCloudBridge.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/payloads/AccessEventModel.h"
#include "common/payloads/AccessValues.h"
#include "common/payloads/ScriptCommandModel.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/SystemHelper.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/cloud/AccessUpdateModels.h"
#include "intercom/cloud/DeviceStatusModel.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/CommandRunner.h"
#include "shared/cloudrpc/IotResultModels.h"
#include "shared/cloudrpc/JsonRpc20.h"
#include "shared/settings/IotCloudSettingsModel.h"

namespace {

constexpr char kResponses[] = "iot/responses";

using Handler = void (IotCloudBridge::*)(const char*, int);

// The constructor fills the topic set from the same table that OnMessage searches, so a new row is
// both registered and dispatched.
struct Route {
    TopicId topic;
    Handler handler;  // null: the restart announcement
};

// In the order of dispatch.
const Route kRoutes[] = {
    {TOPIC_IOT_REQUESTS_UNLOCK, &IotCloudBridge::UnlockRequest},
    {TOPIC_IOT_REQUESTS_SET_TIME, &IotCloudBridge::SetTimeRequest},
    {TOPIC_DEVICE_DO_GET, &IotCloudBridge::UnlockResponse},
    {TOPIC_IOT_REQUESTS_SET_SIP, &IotCloudBridge::SetSipRequest},
    {TOPIC_IOT_REQUESTS_SET_ALIASES, &IotCloudBridge::SetAliasesRequest},
    {TOPIC_IOT_REQUESTS_ADD_ALIASES, &IotCloudBridge::AddAliasesRequest},
    {TOPIC_IOT_REQUESTS_DEL_ALIASES, &IotCloudBridge::DelAliasesRequest},
    {TOPIC_IOT_REQUESTS_SET_KEYS, &IotCloudBridge::SetKeysRequest},
    {TOPIC_IOT_REQUESTS_ADD_KEYS, &IotCloudBridge::AddKeysRequest},
    {TOPIC_IOT_REQUESTS_DEL_KEYS, &IotCloudBridge::DelKeysRequest},
    {TOPIC_IOT_REQUESTS_SET_FACE_DETECTION, &IotCloudBridge::SetVultanRequest},
    {TOPIC_CONTROLS_SYSTEM_RESTART, nullptr},
    {TOPIC_IOT_REQUESTS_SET_SL0_PROFILE, &IotCloudBridge::SetSl0Profile},
    {TOPIC_IOT_REQUESTS_SET_SL3_PROFILE, &IotCloudBridge::SetSl3Profile},
    {TOPIC_IOT_REQUESTS_SET_RELAY_PROFILE, &IotCloudBridge::RelayProfile},
    {TOPIC_IOT_REQUESTS_SET_INPUTS_PROFILE, &IotCloudBridge::InputsProfile},
    {TOPIC_EVENTS_ACCESS, &IotCloudBridge::OnAccessEvent},
    {TOPIC_CONTROLS_SCRIPT_SIGNAL, &IotCloudBridge::OnScriptSignal},
    {TOPIC_IOT_REQUESTS_SET_WEBRTC, &IotCloudBridge::SetWebRtcRequest},
    {TOPIC_IOT_REQUESTS_SET_SERVICE_CALL_BUTTON, &IotCloudBridge::SetServiceCallButtonRequest},
    {TOPIC_IOT_REQUESTS_SET_CODES, &IotCloudBridge::SetCodesRequest},
    {TOPIC_IOT_REQUESTS_ADD_CODES, &IotCloudBridge::AddCodesRequest},
    {TOPIC_IOT_REQUESTS_DEL_CODES, &IotCloudBridge::DelCodesRequest},
    {TOPIC_IOT_REQUESTS_SET_CUSTOM_IMAGE, &IotCloudBridge::SetCustomImageRequest},
    {TOPIC_IOT_REQUESTS_SET_VIDEO_CHANNELS, &IotCloudBridge::SetVideoChannelsRequest},
    {TOPIC_IOT_REQUESTS_GET_CUSTOM_IMAGE, &IotCloudBridge::GetCustomImageRequest},
    {TOPIC_IOT_REQUESTS_SET_SIP_CHANNEL, &IotCloudBridge::SetSipChannelRequest},
    {TOPIC_IOT_REQUESTS_GET_SIP_CHANNEL, &IotCloudBridge::GetSipChannelRequest},
};

unsigned int NowSeconds() {
    return static_cast<unsigned int>(time(nullptr));
}

// An empty text also passes; GetDigit then turns it into 0.
bool IsDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

unsigned int GetDigit(const char* text) {
    // The first character must be a digit because strtoull would also accept leading spaces and
    // signs, and would turn "-1" into a huge value.
    if (text == nullptr || text[0] < '0' || text[0] > '9') {
        Log("[E] GetDigit::Failed to convert ID to number.");
        return 0;
    }
    // strtoull sets errno only on failure, so an old ERANGE left in it would be mistaken for an
    // overflow here.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    if (end == text) {
        Log("[E] GetDigit::Failed to convert ID to number.");
        return 0;
    }
    // The value is parsed in at least 64 bits, so 4294967295 passes and 4294967296 is refused by
    // the comparison; ERANGE covers numbers too long even for the wider type.
    if (errno == ERANGE || value > 0xFFFFFFFFull) {
        Log("[E] GetDigit::The ID value is out of range.");
        return 0;
    }
    return static_cast<unsigned int>(value);
}

// Searches the raw text, since it is used when the JSON could not be parsed. From
// {"id":42,"method" it cuts out "42" and returns 42; a quoted id such as "id":"7" contains
// non-digits and gives 0. The first match in the text counts.
unsigned int GetId(const char* text) {
    const char* at = text != nullptr ? strstr(text, "\"id\":") : nullptr;
    if (at == nullptr) {
        Log("[E] GetId::Failed to find ID field in JSON.");
        return 0;
    }
    // Steps over the five characters of "id": to the start of the value.
    const char* start = at + 5;
    const char* stop = strpbrk(start, ",} ");
    // Without a closing character the rest of the text is taken, so a request cut off right after
    // its digits still yields an id.
    std::string value = stop != nullptr ? std::string(start, stop) : std::string(start);
    if (!IsDigits(value)) {
        Log(stop != nullptr ? "[E] GetId::ID string contains non-numeric characters."
                            : "[E] GetId::Failed to find end of ID value.");
        return 0;
    }
    return GetDigit(value.c_str());
}

IotCloudBridge::IotCloudBridge(GeneralSettingsService& settings, MqttConnection& connection,
                               CallersAliasesService& aliases, TimeSettingsService& time,
                               UartModule& uart, DoorControlService& doors,
                               DisplayImageTransfer* image, uint32_t statusDelayMs,
                               ClockSetter clock)
    : settings_(settings),
      connection_(connection),
      aliases_(aliases),
      time_(time),
      uart_(uart),
      doors_(doors),
      image_(image),
      clock_(clock != nullptr ? clock : &IotCloudBridge::SetWallClock),
      statusTimer_(
          std::make_unique<OneShotTimer>(statusDelayMs, &IotCloudBridge::OnStatusTimer, this)) {
    for (const Route& route : kRoutes) {
        topics_.insert(Topic(route.topic));
    }
    // From here on callbacks can arrive, so the topics and the timer have to be ready before
    // either registration.
    uart_.AddListener(this);
    connection_.AddHandler(this);
}

IotCloudBridge::~IotCloudBridge() {
    // Both sources of callbacks are detached before the timer is released, as OnConnected would
    // otherwise start a timer that no longer exists. The timer's callback uses the bridge pointer,
    // so the timer must not outlive the bridge.
    connection_.RemoveHandler(this);
    uart_.RemoveListener(this);
    statusTimer_.reset();
}

void IotCloudBridge::OnStatusTimer(void* bridge) {
    static_cast<IotCloudBridge*>(bridge)->SendDeviceStatus(true);
}

bool IotCloudBridge::SetWallClock(long time) {
    // Tests and the local run record commands instead of running them: the machine's clock is
    // never theirs to set.
    if (getenv("PANEL_COMMANDS") != nullptr) {
        // The @ makes date read the number as seconds since 1970, and -u keeps the local time zone
        // out of it.
        return RunCommand({"date", "-u", "-s", "@" + std::to_string(time)}) == 0;
    }
    return DateTimeHelper::SetTime(time);
}

bool IotCloudBridge::SettingsComplete() {
    // The model is built on the address of the shared record, so the lock is held until the last
    // field has been read.
    std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
    IotCloudSettingsModel model(&settings_.Record().iot_cloud);
    return model.host->value[0] != '\0' && model.port->value > 0 &&
           (model.use_tls->value ||
            (model.username->value[0] != '\0' && model.password->value[0] != '\0'));
}

bool IotCloudBridge::IgnorePlan() {
    std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
    IotCloudSettingsModel model(&settings_.Record().iot_cloud);
    return model.ignore_plan->value;
}

// Returns 1 once the topic is found in the table, whatever the handler made of the payload, and 0
// otherwise. The settings are checked for each message, so a completed or emptied section takes
// effect without a restart of the bridge.
int IotCloudBridge::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr || payload == nullptr || !SettingsComplete()) {
        return 0;
    }
    for (const Route& route : kRoutes) {
        if (strcmp(topic, Topic(route.topic)) != 0) {
            continue;
        }
        if (route.handler != nullptr) {
            (this->*route.handler)(payload, length);
        } else if (TextEqualsInt(payload, 0)) {
            // Only the restart topic has no handler, and only payload 0 reports the device
            // offline; other payloads count as handled without any action.
            SendDeviceStatus(false);
        }
        return 1;
    }
    return 0;
}

void IotCloudBridge::OnConnected() {
    if (!SettingsComplete()) {
        Log("[E] IotCloudBridge::OnConnected Bridge settings error");
        return;
    }
    Log("[I] Delayed send of DeviceStatus");
    statusTimer_->Start();
}

void IotCloudBridge::OnDeviceIdDataReceived(const uint8_t* payload) {
    Log("[I] IotCloudBridge::OnDeviceIdDataReceived");
    // Until this has run the value stays -1, and a status sent earlier passes -1 as its version.
    boardHardware_ = GetLe16(payload + DeviceDataField::kHardwareRevision);
}

void IotCloudBridge::PublishText(const char* topic, JsonObject& model, int retain) {
    std::vector<char> text;
    model.ToJsonText(text);
    // Publish gets no length, so the text has to be zero-terminated.
    connection_.Publish(topic, text.data(), retain);
}

void IotCloudBridge::SendResult(const char* topic, unsigned int id, const char* status) {
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    // The response keeps a pointer to the result, so the result is declared first and outlives it.
    IotStatusModel result(uuid, status);
    JsonRpc20ResultResponse response(&result, id);
    PublishText(topic, response, 0);
}

void IotCloudBridge::SendError(const char* topic, unsigned int id, int code, const char* message) {
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    IotErrorModel error(uuid, code, message);
    JsonRpc20ErrorResponse response(&error, id);
    PublishText(topic, response, 0);
}

void IotCloudBridge::SendDeviceStatus(bool online) {
    uint8_t data[kDeviceDataSize] = {};
    // The extra zeroed byte terminates the text, because the fields are copied at full width and
    // may fill it completely.
    char serial[kSerialNumberSize + 1] = {};
    char name[kBoardRevisionTextSize + 1] = {};
    if (SystemHelper::ReadDeviceData(data)) {
        memcpy(serial, data + DeviceDataField::kSerialNumber, kSerialNumberSize);
        memcpy(name, data + DeviceDataField::kBoardRevisionText, kBoardRevisionTextSize);
    } else {
        // Only kSerialNumberSize characters are overwritten, so the terminator stays in place.
        memset(serial, '-', kSerialNumberSize);
        // Needs eight bytes with the terminator, so kBoardRevisionTextSize must be at least 7.
        strcpy(name, "no_name");
    }
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    std::vector<char> text;
    BuildDeviceStatusRequest(online, uuid, boardHardware_.load(), text, serial, name);
    // Published retained, so the broker keeps the last status for later subscribers, and the
    // online report after a connection replaces an earlier offline one.
    connection_.Publish(Topic(TOPIC_IOT_STATUSES_DEVICE_STATUS), text.data(), 1);
    Log("[I] IotCloudBridge::SendDeviceStatus. online: %u", online ? 1u : 0u);
}

bool IotCloudBridge::ParseRequest(const char* payload, int length, const char* method,
                                  JsonObject* params, int code, unsigned int* id) {
    JsonRpc20Request request(method, params, 0);
    // The constructor has preset the expected method. Clearing it makes a request without a method
    // fail the comparison instead of matching the preset.
    request.method->SetValue("");
    bool parsed = request.FromJsonString(payload, length > 0 ? length : -1) &&
                  strcmp(request.method->value, method) == 0;
    if (parsed) {
        *id = request.id->value;
        return true;
    }
    *id = GetId(payload);
    // A well-formed request that names another method also ends here and gets the same answer.
    if (code != 0) {
        SendError(kResponses, *id, code, "Has parse error.");
    }
    return false;
}

void IotCloudBridge::PublishSettings(const char* topic, JsonObject* section) {
    SettingsChangeModel change("", CHANGE_ORIGIN_IOT, section);
    PublishText(topic, change, 0);
}

void IotCloudBridge::SendUpdate(const char* method, JsonObject* params, unsigned int now) {
    JsonRpc20Request request(method, params, now);
    PublishText(Topic(TOPIC_IOT_UPDATES), request, 0);
}

// Turns a local card or code event into cloud updates, one for each output in the event's mask.
// Events of other kinds, and payloads that do not parse, are dropped without an answer.
void IotCloudBridge::OnAccessEvent(const char* payload, int length) {
    AccessEventModel event;
    if (!event.FromJsonString(payload, length > 0 ? length : -1)) {
        return;
    }
    const int state = event.state->value;
    const bool card = state == ACCESS_STATE_CARD_OPENED || state == ACCESS_STATE_CARD_REFUSED ||
                      state == ACCESS_STATE_EXTERNAL_CARD_OPENED ||
                      state == ACCESS_STATE_EXTERNAL_CARD_REFUSED;
    const bool code = state == ACCESS_STATE_CODE_OPENED || state == ACCESS_STATE_CODE_REFUSED;
    if (!card && !code) {
        return;
    }
    // Refused states are reported as well, with granted false.
    const bool granted = state == ACCESS_STATE_CARD_OPENED || state == ACCESS_STATE_CODE_OPENED ||
                         state == ACCESS_STATE_EXTERNAL_CARD_OPENED;
    const std::string word = event.GetCode();
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    auto send = [&](int relayIndex) {
        if (card) {
            SendCardAccessUpdate(uuid, word.c_str(), relayIndex, granted);
        } else {
            SendCodeAccessUpdate(uuid, word.c_str(), relayIndex, granted);
        }
    };
    const int outs = event.outs->value;
    if (outs == 0) {
        // An event that names no output, such as a refusal may be, still gives one update, with
        // relay index 0.
        send(0);
        return;
    }
    // An outs value of 3 has bits 0 and 1 set and gives two updates, each with the relay that
    // ScriptOutputRelay assigns to its bit. Bits from kScriptOutputCount upwards are ignored.
    for (int bit = 0; bit < kScriptOutputCount; ++bit) {
        if ((outs & (1 << bit)) != 0) {
            send(ScriptOutputRelay(bit));
        }
    }
}

void IotCloudBridge::SendCardAccessUpdate(const char* uuid, const char* key, int relayIndex,
                                          bool granted) {
    // The time is read once, so the update's own time and the request's id agree even if the
    // second changes in between.
    const unsigned int now = NowSeconds();
    CardAccessUpdateModel update(uuid, key, relayIndex, granted, now);
    SendUpdate("card_access", &update, now);
}

void IotCloudBridge::SendCodeAccessUpdate(const char* uuid, const char* code, int relayIndex,
                                          bool granted) {
    const unsigned int now = NowSeconds();
    CodeAccessUpdateModel update(uuid, code, relayIndex, granted, now);
    SendUpdate("code_access", &update, now);
}

// Only the low byte of the signal is compared, so higher bits do not prevent a match with the exit
// button signal.
void IotCloudBridge::OnScriptSignal(const char* payload, int length) {
    ScriptSignalModel signal;
    if (!signal.FromJsonString(payload, length > 0 ? length : -1) ||
        (signal.signal->value & 0xFF) != SCRIPT_SIGNAL_EXIT_BUTTON_OPEN) {
        return;
    }
    // Only the lowest set bit counts, unlike in OnAccessEvent: address 6 has bits 1 and 2 set and
    // reports the relay of bit 1 alone. Without a matching bit no update is sent.
    for (int bit = 0; bit < kScriptOutputCount; ++bit) {
        if ((signal.address->value & (1u << bit)) != 0) {
            SendDoorOpenUpdate(ScriptOutputRelay(bit));
            return;
        }
    }
}

void IotCloudBridge::SendDoorOpenUpdate(int relayIndex) {
    // As in the access updates, one reading serves as both the update's time and the request's id.
    const unsigned int now = NowSeconds();
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    DoorOpenUpdateModel update(uuid, relayIndex, now);
    SendUpdate("door_open", &update, now);
}
