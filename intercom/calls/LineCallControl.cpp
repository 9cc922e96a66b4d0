// The handset-line leg of the call processing service: the line frame repeated until the board
// acknowledges it, the board's line events turned into the panel's own "events/sip", the line
// audio frames and the handset's door key.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/BoundedJsonText.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/ScriptValues.h"
#include "common/payloads/SipCallModel.h"
#include "common/payloads/SipUnlockModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "intercom/calls/UkdProcessing.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "shared/boardlink/ZorProtocol.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasFinder.h"
#include "storage/CallerAliasSettings.h"

namespace {

constexpr uint8_t kLineCommand = 0x2A;
constexpr uint8_t kAudioCommand = 0x3B;
constexpr size_t kAudioBytes = 640;
// A gap of exactly 59 ms still passes in OnAudioFrame; from 60 ms on it is logged.
constexpr int64_t kAudioGapMs = 59;
constexpr int kSipTextSize = 128;
// The board acknowledges a frame by its length and this CRC-8 of it.
constexpr uint8_t kAckCrcSeed = 0xFF;

// Line event flags.
constexpr uint8_t kFlagFailed = 0x01;
constexpr uint8_t kFlagError = 0x02;
constexpr uint8_t kFlagRinging = 0x04;
constexpr uint8_t kFlagDoorKey = 0x08;
constexpr uint8_t kFlagHungUp = 0x10;
constexpr uint8_t kFlagAnswered = 0x20;
constexpr uint8_t kFlagProgress = 0x40;

// Steady time has no relation to the wall clock, so setting the panel's date cannot distort the
// audio gaps measured with it.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Copies text into a line field of `size` bytes, NUL-terminated when shorter.
void CopyField(char* field, size_t size, const char* text) {
    // For a null text this clearing is the whole result: the field becomes all zeros, which
    // FieldText reads back as an empty string.
    std::memset(field, 0, size);
    if (text != nullptr)
        std::strncpy(field, text, size);
}

// The length is bounded because a text that fills its field has no NUL; reading it as a plain C
// string would run on into the next field.
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

// StartLineCall and CancelLineCall call this with lineMutex_ held, which fixes the lock order:
// lineMutex_ first, then the settings lock. Code that holds the settings lock must therefore not
// go on to take lineMutex_.
void CallProcessingService::LineSettingsFromSystem() {
    std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
    PutStoredLineSettings(lineSettings_, settings_.Record());
}

// Fills a settings block in the layout the board frames carry, for calls as well as for
// OnVoltageCheck. It takes no lock itself, so the caller holds the settings lock while the record
// is read. The voltages are stored low byte first, as OnLineStatus reads them back.
void CallProcessingService::PutStoredLineSettings(uint8_t* settings,
                                                  const MainSettingsRecord& record) {
    const UkdDeviceBlock& ukd = record.ukd_device;
    settings[kSettingsRingType] = ukd.ringType;
    settings[kSettingsRingVolume] = ukd.ringVolume;
    SetLe16(settings + kSettingsAnalogIdle, ukd.analogLineVoltageIdle);
    SetLe16(settings + kSettingsAnalogLifted, ukd.analogLineVoltageLifted);
    SetLe16(settings + kSettingsAnalogPressed, ukd.analogLineVoltageButtonPressed);
    SetLe16(settings + kSettingsDigitalLifted, ukd.digiLineVoltageLifted);
    settings[kSettingsVolume] = static_cast<uint8_t>(record.app_audio.ukdVolume);
    settings[kSettingsMic] = static_cast<uint8_t>(record.app_audio.ukdMic);
    settings[kSettingsProxyVolume] = static_cast<uint8_t>(record.app_audio.sipProxyVolume);
}

// Stores what the line frame is built from, then sends it. The result is 1 in every case and says
// nothing about the board having taken the frame; that is left to the retry timer and
// OnShortFrame. Without an address the old key, address and number are wiped, but the frame still
// goes out with the given command.
int CallProcessingService::StartLineCall(const char* key, const char* lineAddress,
                                         const CallerAliasSettings* settings, const char* number,
                                         int command) {
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        if (lineAddress != nullptr && lineAddress[0] != '\0') {
            // The fields are 7 bytes; a 7-character text fills one without its NUL.
            CopyField(lineAddress_, kLineFieldSize, lineAddress);
            CopyField(lineNumber_, kLineFieldSize, number);
            CopyField(lineKey_, kLineKeySize, key);
            // From here on OnUkdEvents accepts an answered event; while the line counts as idle it
            // drops one.
            lineIdle_.store(false);
        } else {
            std::memset(lineKey_, 0, sizeof(lineKey_));
            std::memset(lineAddress_, 0, sizeof(lineAddress_));
            std::memset(lineNumber_, 0, sizeof(lineNumber_));
        }
        if (settings != nullptr)
            settings->ToLineSettings(lineSettings_);
        else
            LineSettingsFromSystem();
        lineCommand_ = static_cast<uint8_t>(command);
    }
    // Sent after the block has released lineMutex_, because SendLineFrame locks that non-recursive
    // mutex itself.
    SendLineFrame();
    return 1;
}

// Builds the frame anew from the stored fields on every send, so a repeat carries the latest call
// data and a new time stamp. As the CRC covers the stamp, the expected acknowledgement is worked
// out again too, and a late one for an earlier copy normally no longer matches.
void CallProcessingService::SendLineFrame() {
    // Armed before the send, so that an acknowledgement arriving at once finds a running timer to
    // stop.
    lineRetryTimer_->Start();
    uint8_t frame[kLineFrameSize] = {};
    uint8_t echo;
    {
        // The level itself (0..127), as the echo frame sends it.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        // Read in a block of its own, before lineMutex_ is taken: StartLineCall takes the settings
        // lock inside lineMutex_, and the opposite nesting here could deadlock.
        echo = settings_.Record().app_audio.ukdEchoCompensation;
    }
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        PutMilisecondsStamp(frame);
        std::memcpy(frame + kLineAddressOffset, lineAddress_, kLineFieldSize);
        std::memcpy(frame + kLineNumberOffset, lineNumber_, kLineFieldSize);
        std::memcpy(frame + kLineSettingsOffset, lineSettings_, sizeof(lineSettings_));
        frame[kLineKindOffset] = lineCommand_;
        frame[kLineEchoOffset] = echo;
        // The expected length and CRC are in place before the frame leaves, or a quick
        // acknowledgement would find nothing to match.
        lineAckLength_ = kLineFrameSize;
        lineAckCrc_ = CalcCrc8(kAckCrcSeed, frame, kLineFrameSize);
    }
    board_.SendFrame(kLineCommand, frame, kLineFrameSize);
}

// The timer fires once per start, but SendLineFrame starts it again, which keeps the repetition
// going until OnShortFrame stops it.
void CallProcessingService::OnLineRetryTimer(void* self) {
    static_cast<CallProcessingService*>(self)->SendLineFrame();
}

// Bytes 1 and 2 hold the acknowledged length, low byte first, and byte 3 the CRC. Line and voltage
// frames have the same length, so the CRC alone tells their acknowledgements apart. False means
// that neither frame was waiting for this one.
bool CallProcessingService::OnShortFrame(const uint8_t* frame) {
    if (frame == nullptr)
        return false;
    const uint16_t length = GetLe16(frame + 1);
    if (TakeVoltageAck(length, frame[3]))
        return true;
    std::lock_guard<std::mutex> lock(lineMutex_);
    if (lineAckLength_ != 0 && length == lineAckLength_ && frame[3] == lineAckCrc_) {
        lineRetryTimer_->Stop();
        // Zero means nothing is awaited, so a second copy of the same acknowledgement returns
        // false.
        lineAckLength_ = 0;
        return true;
    }
    return false;
}

// Closes the handset leg: publishes the closing, stops the audio, then sends a frame with empty
// fields and command 0, which is repeated until acknowledged like a call frame. The panel state is
// released last, and not while an incoming call still needs it.
void CallProcessingService::CancelLineCall(int reason) {
    PublishCallEvent(connection_, CALL_EVENT_LEG_CLOSED, "", "", "", CALL_TYPE_LINE, reason);
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (lineAudio_ && !lineAudio_->IsStopped())
            lineAudio_->Stop();
        if (lineProxy_ && !lineProxy_->IsStopped())
            lineProxy_->Stop();
    }
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        // Set before the clearing frame goes out, so an answered event still on its way from the
        // board cannot start audio for the cancelled call.
        lineIdle_.store(true);
        std::memset(lineKey_, 0, sizeof(lineKey_));
        std::memset(lineAddress_, 0, sizeof(lineAddress_));
        std::memset(lineNumber_, 0, sizeof(lineNumber_));
        LineSettingsFromSystem();
        lineCommand_ = 0;
    }
    SendLineFrame();
    bool incomingHolds = false;
    {
        // A relayed or picked-up SIP call outlives its handset leg, so closing the leg must not
        // make the panel look free.
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (incoming_) {
            const int state = incoming_->GetState();
            incomingHolds = state == IncomingCallProcessing::kRelayed ||
                            state == IncomingCallProcessing::kPickedUp;
        }
    }
    unsigned panel = panelState_.load();
    // The exchange succeeds only if the state is still the one loaded above. If it was
    // kLineRinging then and another thread has since moved it on, the newer state stays.
    if (!incomingHolds && (panel == kLineRinging || panel == kLineTalking))
        panelState_.compare_exchange_strong(panel, kIdle);
}

// Byte 4 carries the flags and byte 5 the kind of line command the event belongs to. Notifier and
// measurement events are dealt with first and return; what remains is an ordinary call, whose
// flags become SIP events.
void CallProcessingService::OnUkdEvents(const uint8_t* payload) {
    if (payload == nullptr)
        return;
    const uint8_t flags = payload[4];
    const uint8_t kind = payload[5];
    std::string key;
    std::string address;
    std::string number;
    {
        // The texts come from the stored line fields, not from the event, and are empty after
        // CancelLineCall. Copying them lets the logging and publishing below run without
        // lineMutex_.
        std::lock_guard<std::mutex> lock(lineMutex_);
        key = FieldText(lineKey_, kLineKeySize);
        address = FieldText(lineAddress_, kLineFieldSize);
        number = FieldText(lineNumber_, kLineFieldSize);
    }
    if (kind == kLineNotify || kind == kLineNotifyWithDial) {
        // The tenant notifier's own legs.
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (!notifier_)
            return;
        // Here an answer is tested first and a failure last, the reverse of the call branch below.
        // Hang-up and failure both close the leg and move on to the next one.
        if (flags & kFlagAnswered) {
            notifier_->Resume();
        } else if (flags & kFlagError) {
            Log("[I] UkdNotifyProcessing::LineError, number:%s, mapNumber:%s", number.c_str(),
                address.c_str());
        } else if (flags & kFlagHungUp) {
            Log("[I] UkdNotifyProcessing::EndCall, number:%s, mapNumber:%s", number.c_str(),
                address.c_str());
            notifier_->StopLeg(false);
            notifier_->ScheduleNext();
        } else if (flags & kFlagFailed) {
            Log("[I] UkdNotifyProcessing::Failed, number:%s, mapNumber:%s", number.c_str(),
                address.c_str());
            notifier_->StopLeg(false);
            notifier_->ScheduleNext();
        }
        return;
    }
    if (kind == kLineMeasurement) {
        // Voltage measurements are the line checks' business.
        if (flags & kFlagFailed)
            Log("[E] Ukd measurement failed: number:%s, mapNumber:%s", number.c_str(),
                address.c_str());
        else if (flags & kFlagError)
            Log("[E] Ukd measurement error: number:%s, mapNumber:%s", number.c_str(),
                address.c_str());
        return;
    }
    // Tested apart from the chain below, so an event carrying the door key together with a hang-up
    // has both handled.
    if (flags & kFlagDoorKey) {
        Log("[N] General - open door: end-to-end id: %s, alias: %s",
            dialler_->GetEndToEndId().c_str(), key.c_str());
        {
            // Counted before the search starts, because OnLineUnlockAliasFound lowers the count
            // and may do so before StartByKey returns. If the start fails, the count is taken back
            // here.
            std::lock_guard<std::mutex> lock(searchesMutex_);
            ++searches_;
        }
        if (!CallerAliasFinder::StartByKey(key.c_str(), &aliases_.Aliases(),
                                           &OnLineUnlockAliasFound, this)) {
            std::lock_guard<std::mutex> lock(searchesMutex_);
            --searches_;
            searchesDone_.notify_all();
        }
    }
    // The first matching flag wins: with failed and hung up both set, a failure is published and
    // the hang-up branch is skipped.
    if (flags & kFlagFailed) {
        Log("[E] Ukd dial failed: key:%s, number:%s, mapNumber:%s", key.c_str(), number.c_str(),
            address.c_str());
        PublishSipEvent(connection_, SIP_EVENT_FAILED, END_REASON_ERROR_RECEIVER, number.c_str(),
                        key.c_str(), CALL_TYPE_LINE);
    } else if (flags & kFlagError) {
        Log("[E] Ukd line error: key:%s, number:%s, mapNumber:%s", key.c_str(), number.c_str(),
            address.c_str());
        PublishSipEvent(connection_, SIP_EVENT_FAILED, END_REASON_ERROR_RECEIVER, number.c_str(),
                        key.c_str(), CALL_TYPE_LINE);
    } else if (flags & kFlagHungUp) {
        PublishSipEvent(connection_, SIP_EVENT_ENDED, END_REASON_ENDED_BY_RECEIVER, number.c_str(),
                        key.c_str(), CALL_TYPE_LINE);
        {
            std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
            if (lineAudio_ && !lineAudio_->IsStopped())
                lineAudio_->Stop();
            if (lineProxy_ && !lineProxy_->IsStopped())
                lineProxy_->Stop();
        }
        // A repeated answered event after the hang-up is ignored until StartLineCall gives the
        // line a new address.
        lineIdle_.store(true);
    } else if (flags & kFlagProgress) {
        PublishSipEvent(connection_, SIP_EVENT_PROGRESS, END_REASON_NONE, number.c_str(),
                        key.c_str(), CALL_TYPE_LINE);
    } else if (flags & kFlagRinging) {
        PublishSipEvent(connection_, SIP_EVENT_RINGING, END_REASON_NONE, number.c_str(),
                        key.c_str(), CALL_TYPE_LINE);
    } else if (flags & kFlagAnswered) {
        if (lineIdle_.load())
            return;
        // The first audio frame is measured against the moment of answering; otherwise the pause
        // since the previous call would be logged as a gap.
        lastAudioMs_.store(NowMs());
        // A relayed SIP call is answered by a pickup message and its audio runs through the proxy.
        // For a call from the panel itself, line audio is started and an answered event published.
        if (GetCallState() == kIncomingRelayed) {
            SipCallModel pickup(key.c_str(), number.c_str(), "");
            std::vector<char> text;
            if (WriteBoundedJson(pickup, {pickup.id, pickup.number}, kSipTextSize, text))
                connection_.Publish(Topic(TOPIC_CONTROLS_SIP_PICKUP), text.data(), 0);
            {
                std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
                // Must go, not merely stop: OnAudioFrame prefers lineAudio_ whenever it exists,
                // and the proxy would get no handset audio.
                lineAudio_.reset();
                if (!lineProxy_)
                    lineProxy_.reset(new UkdAudioProxyProcessing(settings_, *this, clock_));
                lineProxy_->Resume();
            }
            Log("[N] Start incoming call to AT: end-to-end id: %s, alias: %s",
                dialler_->GetEndToEndId().c_str(), IncomingAlias().c_str());
        } else {
            {
                std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
                if (!lineAudio_)
                    lineAudio_.reset(new UkdAudioProcessing(settings_, *this));
                uint8_t mic;
                uint8_t volume;
                {
                    // Taken inside objectsMutex_. Code that needs both locks has to keep this
                    // order or take them one after the other, as CancelLineCall does.
                    std::lock_guard<std::mutex> line(lineMutex_);
                    volume = lineSettings_[kSettingsVolume];
                    mic = lineSettings_[kSettingsMic];
                }
                // The levels come from this call's line settings, which may be the caller's own
                // rather than the system's, and are set before the audio resumes.
                lineAudio_->SetVolumes(mic, volume);
                lineAudio_->Resume();
            }
            PublishSipEvent(connection_, SIP_EVENT_ANSWERED, END_REASON_NONE, number.c_str(),
                            key.c_str(), CALL_TYPE_LINE);
        }
    }
}

// Ends a search begun by the handset's door key. A relayed call gets an unlock message for the SIP
// side; otherwise the outputs in the alias record are opened here. Without a record nothing opens,
// yet the search is still counted off.
void CallProcessingService::OnLineUnlockAliasFound(void* self, CallerAlias* alias) {
    auto* service = static_cast<CallProcessingService*>(self);
    if (alias != nullptr) {
        // The record is the finder's: only copies leave this call.
        const std::string key = alias->Key();
        const std::string value = alias->Value();
        const unsigned outs = OutputsOf(alias->fields.os->value);
        if (service->GetCallState() == kIncomingRelayed) {
            Log("[C] Rs485Ukd. proxy SIP unlock cmd, key:%s, number:'%s', outs:%u", key.c_str(),
                value.c_str(), outs);
            SipUnlockModel unlock(key.c_str(), value.c_str());
            std::vector<char> text;
            unlock.ToJsonText(text);
            service->connection_.Publish(Topic(TOPIC_CONTROLS_SIP_UNLOCK), text.data(), 0);
        } else {
            Log("[C] Rs485Ukd. unlock pressed, key:%s, number:'%s', outs:%u", key.c_str(),
                value.c_str(), outs);
            service->doors_.OpenOutputs(outs, SCRIPT_SRC_HANDSET, key.c_str(), "");
        }
    }
    // Nothing may touch the service after this. The notification is made under the lock, so a
    // waiter cannot wake, see zero and destroy the condition variable while it is still in use.
    std::lock_guard<std::mutex> lock(service->searchesMutex_);
    --service->searches_;
    service->searchesDone_.notify_all();
}

void CallProcessingService::OnAudioFrame(const uint8_t* payload) {
    if (payload == nullptr)
        return;
    {
        // Held during the hand-over, so another thread cannot reset the audio object while it is
        // taking the samples.
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (lineAudio_)
            lineAudio_->OnLineAudio(payload + 4);
        else if (lineProxy_)
            lineProxy_->OnLineAudio(payload + 4);
        else
            return;
    }
    const int64_t now = NowMs();
    // One exchange reads the previous time and stores the new one. With the last frame at 1000 and
    // this one at 1060 the gap is 60 and is logged. Frames dropped above do not move the time.
    const int64_t gap = now - lastAudioMs_.exchange(now);
    if (gap > kAudioGapMs)
        Log("[W] packetSkipTime:%u ms", static_cast<unsigned>(gap));
}

// The caller must supply 640 readable bytes. Unlike the line frame, an audio frame is neither
// acknowledged nor repeated here.
void CallProcessingService::SendAudioFrame(const uint8_t* samples) {
    uint8_t frame[4 + kAudioBytes];
    PutMilisecondsStamp(frame);
    std::memcpy(frame + 4, samples, kAudioBytes);
    board_.SendFrame(kAudioCommand, frame, sizeof(frame));
}
