// The handset-line checks of the call processing service: "device/ukd/check" dials an apartment
// in check mode and measures its line instead of ringing it, "device/line/voltage/check" measures
// one line bare; the board's result is judged against the configured voltages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/CallValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/LineAddressing.h"
#include "intercom/calls/LineNumberModel.h"
#include "intercom/calls/LineVoltageStatusModel.h"
#include "intercom/calls/UkdProcessing.h"
#include "intercom/calls/UkdStatusModel.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "shared/boardlink/ZorProtocol.h"
#include "storage/CallerAliasSettings.h"

namespace {

constexpr uint8_t kVoltageCommand = 0x3D;
// The voltage frame shares the line frame's layout, so the same field offsets serve both.
constexpr size_t kVoltageFrameSize = CallProcessingService::kLineFrameSize;
constexpr size_t kFieldSize = CallProcessingService::kLineFieldSize;
// The board acknowledges a frame by its length and this CRC-8 of it.
constexpr uint8_t kAckCrcSeed = 0xFF;
// A digital line at or above this is not normal.
constexpr double kDigitalLineMaxVolts = 11;
constexpr size_t kVoltageTextSize = 16;
// Divides the stored line voltages into volts: a setting of 1703 gives about 5.999 and prints as
// 6.00.
constexpr double kUnitsPerVolt = 283.87866;
constexpr int kTextSize = 256;
constexpr int kCancelForCheck = END_REASON_API_CHECK_CALLER;

// Takes the first limit the voltage lies below, so the limits must rise from idle to pressed. With
// 2, 6 and 12 volts, 5.9 is "phone down", 6.0 is already "phone up" and 12 is "line not normal".
const char* AnalogStatus(double volts, double idle, double lifted, double pressed) {
    if (volts < idle)
        return "short circuit";
    if (volts < lifted)
        return "phone down";
    if (volts < pressed)
        return "phone up";
    return "line not normal";
}

// The order is reversed against the analog line: a lifted phone has the lower voltage. With lifted
// at 8 volts, 1.9 is a short circuit, 7.5 "phone up", 8 "phone down" and 11 "line not normal".
const char* DigitalStatus(double volts, double lifted) {
    if (volts < 2)
        return "short circuit";
    if (volts < lifted)
        return "phone up";
    if (volts < kDigitalLineMaxVolts)
        return "phone down";
    return "line not normal";
}

}  // namespace

const char* CallProcessingService::LineStatusText(int status) {
    switch (status) {
        case LINE_STATUS_FAILED:
            return "failed";
        case LINE_STATUS_ERROR:
            return "line error";
        case LINE_STATUS_BUSY:
            return "line busy";
        case LINE_STATUS_BLOCKED:
            return "blocked";
        case LINE_STATUS_NOT_FOUND:
            return "not found";
        case LINE_STATUS_OUT_OF_RANGE:
            return "line out of range";
        default:
            return "unknown";
    }
}

// Ends an apartment check with a status code instead of a measurement. The text is added for
// readable checks; other kinds get the code with an empty message.
void CallProcessingService::PublishLineStatus(int status) {
    lineCheckActive_.store(false);
    std::string message;
    std::string apartment;
    int kind;
    MqttTag tag;
    {
        // Copied so that publishing happens outside the lock, with one consistent set of values.
        std::lock_guard<std::mutex> lock(voltageMutex_);
        kind = checkKind_;
        apartment = checkApartment_;
        tag = checkTag_;
    }
    if (kind == LINE_CHECK_READABLE) {
        char text[kTextSize];
        std::snprintf(text, sizeof(text), "apartment: %s, status: %s", apartment.c_str(),
                      LineStatusText(status));
        message = text;
    }
    UkdStatusModel model(static_cast<unsigned>(status), message.c_str());
    std::vector<char> json;
    model.ToJsonText(json);
    // The answer goes out under the tag of the request that began the check, whatever the current
    // tag is by now.
    const TagScope scope(tag);
    connection_.Publish(Topic(TOPIC_DEVICE_UKD_STATUS), json.data(), 0);
}

void CallProcessingService::PublishVoltageStatus(const char* message, const char* lineNumber) {
    LineVoltageStatusModel model(message, lineNumber);
    std::vector<char> json;
    model.ToJsonText(json);
    MqttTag tag;
    {
        std::lock_guard<std::mutex> lock(voltageMutex_);
        tag = checkTag_;
    }
    const TagScope scope(tag);
    connection_.Publish(Topic(TOPIC_DEVICE_LINE_VOLTAGE_STATUS), json.data(), 0);
}

// A malformed request, or one arriving during a running check, is dropped without an answer. An
// empty apartment or a busy panel is answered with a status.
void CallProcessingService::OnLineCheck(const char* payload) {
    LineNumberModel request;
    if (!request.FromJsonString(payload, -1) || lineCheckActive_.load())
        return;
    const std::string apartment = request.number->value;
    {
        // Stored before the refusals below, since PublishLineStatus takes its kind, apartment and
        // tag from here.
        std::lock_guard<std::mutex> lock(voltageMutex_);
        checkKind_ = request.type->value;
        checkApartment_ = apartment.substr(0, 16);
        checkTag_ = MqttCurrentTag();
    }
    if (apartment.empty()) {
        PublishLineStatus(LINE_STATUS_FAILED);
        return;
    }
    if (dialler_->IsTyping() || GetCallState() != kIdle) {
        PublishLineStatus(LINE_STATUS_BUSY);
        return;
    }
    // Set before dialling, so that a result reaching OnLineStatus is judged for the apartment and
    // not passed on as a bare voltage.
    lineCheckActive_.store(true);
    // Clears any leftover line leg first, so the check does not begin on an old address.
    CancelLineCall(kCancelForCheck);
    dialler_->DialText(apartment.c_str(), false, true);
}

// Refuses while the handset line is in use by a call or the notifier. It locks objectsMutex_, so
// both callers ask before taking voltageMutex_.
bool CallProcessingService::VoltageCheckRefused() {
    const unsigned state = GetCallState();
    if (dialler_->LineLegPlaced() || state == kIncomingRelayed || state == kLineRinging ||
        state == kLineTalking || state == kBothRinging)
        return true;
    std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
    return notifier_ && notifier_->IsPlaying();
}

// Puts an already resolved line address, the apartment number and the caller's settings into the
// voltage frame and sends it. A result of 1 means sent, not measured; the reading arrives later in
// OnLineStatus.
int CallProcessingService::StartVoltageCheck(const LineVoltageStatusModel& address,
                                             const CallerAliasSettings& settings,
                                             const char* number) {
    if (VoltageCheckRefused())
        return 0;
    {
        std::lock_guard<std::mutex> lock(voltageMutex_);
        // Built aside and copied over at the end: if a field is rejected, the frame in use, which
        // the retry timer may still be sending, stays as it was.
        uint8_t image[kVoltageFrameSize] = {};
        if (!address.CopyMessageToFrame(reinterpret_cast<char*>(image + kLineAddressOffset),
                                        kFieldSize))
            return 0;
        LineVoltageStatusModel apartment(number);
        if (!apartment.CopyMessageToFrame(reinterpret_cast<char*>(image + kLineNumberOffset),
                                          kFieldSize))
            return 0;
        if (!settings.ToLineSettings(image + kLineSettingsOffset))
            return 0;
        std::memcpy(voltageFrame_, image, sizeof(voltageFrame_));
    }
    SendVoltageFrame();
    return 1;
}

// Measures one line without dialling. The number is looked up here, the stored system settings are
// used, and the reading is later published as it came because no apartment check is active.
int CallProcessingService::OnVoltageCheck(const char* payload) {
    if (VoltageCheckRefused())
        return 0;
    LineVoltageStatusModel request;
    if (!request.FromJsonString(payload, -1))
        return 0;
    char address[16] = {};
    uint8_t settings[kLineSettingsSize] = {};
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        const UkdDeviceBlock& ukd = record.ukd_device;
        // An empty number skips the lookup and leaves the address empty instead of refusing the
        // request.
        if (request.message->value[0] != '\0') {
            // Mode 2 searches the digital table, other modes the hundred tables. An apartment at
            // digital entry 18 gives address 17 (18 / 17 + 1 + 15 * 1); one at entry 23 of hundred
            // table 1 gives 132.
            const int found =
                ukd.mode == 2
                    ? FindDigitHandsetAddress(request.message->value, ukd, address, sizeof(address))
                    : FindKkmAddress(request.message->value, ukd, address, sizeof(address));
            if (found != 1)
                return 0;
        }
        PutStoredLineSettings(settings, record);
    }
    {
        // The settings lock has been released by now; the values travel in the local copy, so the
        // two locks are not nested.
        std::lock_guard<std::mutex> lock(voltageMutex_);
        uint8_t image[kVoltageFrameSize] = {};
        LineVoltageStatusModel line(address);
        if (!request.CopyMessageToFrame(reinterpret_cast<char*>(image + kLineNumberOffset),
                                        kFieldSize) ||
            !line.CopyMessageToFrame(reinterpret_cast<char*>(image + kLineAddressOffset),
                                     kFieldSize))
            return 0;
        std::memcpy(image + kLineSettingsOffset, settings, sizeof(settings));
        std::memcpy(voltageFrame_, image, sizeof(voltageFrame_));
        // Remembered only once the request is accepted; a refused one leaves the earlier tag for
        // results still to come.
        checkTag_ = MqttCurrentTag();
    }
    SendVoltageFrame();
    return 1;
}

// Stamps and sends the shared voltage frame, for first sends, repeats and the clearing frame
// alike. The CRC is taken after the last change to the frame, and the local copy keeps the bytes
// sent equal to those summed even if another thread alters the frame meanwhile.
void CallProcessingService::SendVoltageFrame() {
    voltageRetryTimer_->Start();
    uint8_t frame[kVoltageFrameSize];
    {
        std::lock_guard<std::mutex> lock(voltageMutex_);
        voltageFrame_[kLineKindOffset] = kLineMeasurement;
        voltageFrame_[kLineEchoOffset] = 0;
        PutMilisecondsStamp(voltageFrame_);
        // A zero first address byte marks a clearing frame, after which no reading is awaited.
        voltageCheckPending_.store(voltageFrame_[4] != 0);
        voltageAckLength_ = kVoltageFrameSize;
        voltageAckCrc_ = CalcCrc8(kAckCrcSeed, voltageFrame_, kVoltageFrameSize);
        std::memcpy(frame, voltageFrame_, sizeof(frame));
    }
    board_.SendFrame(kVoltageCommand, frame, sizeof(frame));
}

void CallProcessingService::OnVoltageRetryTimer(void* self) {
    static_cast<CallProcessingService*>(self)->SendVoltageFrame();
}

// OnShortFrame asks here first; on false it goes on to compare with the line frame. Zeroing the
// length makes one acknowledgement count once.
bool CallProcessingService::TakeVoltageAck(uint16_t length, uint8_t crc) {
    std::lock_guard<std::mutex> lock(voltageMutex_);
    if (voltageAckLength_ == 0 || length != voltageAckLength_ || crc != voltageAckCrc_)
        return false;
    voltageRetryTimer_->Stop();
    voltageAckLength_ = 0;
    return true;
}

// Blanks the address but keeps number and settings, then sends the result, which is repeated until
// acknowledged. Whoever still needs the measured address must copy it first.
void CallProcessingService::StopMeasuring() {
    {
        std::lock_guard<std::mutex> lock(voltageMutex_);
        std::memset(voltageFrame_ + 4, 0, kFieldSize);
    }
    SendVoltageFrame();
    voltageCheckPending_.store(false);
}

// Ends the measurement by a frame with an empty address and publishes an empty voltage status.
void CallProcessingService::RepeatVoltageFrame() {
    StopMeasuring();
    PublishVoltageStatus("", "");
}

// Takes the board's reading: text in bytes 4 to 19, the out-of-range bit in byte 20, so at least
// 21 bytes must be readable. Without an active apartment check the text is published unchanged and
// the measurement is left running.
void CallProcessingService::OnLineStatus(const uint8_t* payload) {
    if (payload == nullptr)
        return;
    // The text need not end inside its field.
    const std::string voltage(
        reinterpret_cast<const char*>(payload + 4),
        strnlen(reinterpret_cast<const char*>(payload + 4), kVoltageTextSize));
    const bool outOfRange = (payload[20] & 0x01) != 0;
    if (voltage.empty())
        voltageCheckPending_.store(false);
    if (!lineCheckActive_.load()) {
        PublishVoltageStatus(voltage.c_str(), "");
        return;
    }
    if (outOfRange) {
        PublishLineStatus(LINE_STATUS_OUT_OF_RANGE);
        dialler_->Reset();
        lineCheckActive_.store(false);
        return;
    }
    std::string line;
    std::string apartment;
    int kind;
    uint16_t idle;
    uint16_t lifted;
    uint16_t pressed;
    uint16_t digital;
    {
        // Has to come before StopMeasuring, which wipes the address. The limits are taken from the
        // frame that was sent, so the reading is judged by the settings it was measured with even
        // if the stored ones have changed since.
        std::lock_guard<std::mutex> lock(voltageMutex_);
        const char* at = reinterpret_cast<const char*>(voltageFrame_ + kLineAddressOffset);
        line.assign(at, strnlen(at, kFieldSize));
        apartment = checkApartment_;
        kind = checkKind_;
        const uint8_t* settings = voltageFrame_ + kLineSettingsOffset;
        idle = GetLe16(settings + kSettingsAnalogIdle);
        lifted = GetLe16(settings + kSettingsAnalogLifted);
        pressed = GetLe16(settings + kSettingsAnalogPressed);
        digital = GetLe16(settings + kSettingsDigitalLifted);
    }
    // Checks of another kind publish this bare text. A readable check replaces it, and in a mode
    // other than 1 or 2 the replacement is empty.
    std::string message = voltage;
    if (kind == LINE_CHECK_READABLE) {
        unsigned mode;
        {
            std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
            mode = settings_.Record().ukd_device.mode;
        }
        // Text that does not begin with a number counts as 0 volts, which the digital judgement
        // calls a short circuit.
        const double volts = std::atof(voltage.c_str());
        char text[kTextSize] = {};
        if (mode == 1) {
            const double i = idle / kUnitsPerVolt;
            const double l = lifted / kUnitsPerVolt;
            const double p = pressed / kUnitsPerVolt;
            std::snprintf(text, sizeof(text),
                          "apartment: %s, line: %s, voltage: %s, status: %s, settings: idle: %.2f, "
                          "lifted: %.2f, button pressed: %.2f",
                          apartment.c_str(), line.c_str(), voltage.c_str(),
                          AnalogStatus(volts, i, l, p), i, l, p);
        } else if (mode == 2) {
            const double l = digital / kUnitsPerVolt;
            std::snprintf(
                text, sizeof(text),
                "apartment: %s, line: %s, voltage: %s, status: %s, settings: lifted: %.2f",
                apartment.c_str(), line.c_str(), voltage.c_str(), DigitalStatus(volts, l), l);
        }
        message = text;
    }
    // The order matters to listeners: the line is released and an empty status published first, so
    // the result is the last message and is not overwritten by the empty one. The check stays
    // active until the dialler is reset, so a new request cannot start in between.
    StopMeasuring();
    PublishVoltageStatus("", "");
    dialler_->Reset();
    lineCheckActive_.store(false);
    PublishVoltageStatus(message.c_str(), line.c_str());
}
