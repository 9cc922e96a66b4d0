// The general settings service's side of the peripheral board: its settings block both ways, the
// acknowledgement and repeats, the echo compensation and the NFC secure data.
#include <cstring>
#include <mutex>
#include <utility>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/Timer.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TextParse.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/BoardSettingsBlock.h"

#include "log/Log.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/NfcSecureDataModel.h"
#include "shared/settings/SettingsSection.h"
#include "shared/settings/SettingsSet.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

constexpr size_t kNfcSecureDataSize = 23;
constexpr size_t kEchoCompensationSize = 5;

}  // namespace

int GeneralSettingsService::Load() {
    int result = SettingsStorage::Load();
    // A record an older program stored may hold numbers a range since narrowed refuses: brought
    // into it here (with a line), so its sections can still be changed, and stored so.
    bool kept = false;
    {
        Guard guard(Lock());
        const int32_t before = Record().face_detection.threshold;
        FaceDetectionSettingsModel::KeepInNarrowedRanges(Record().face_detection,
                                                         "SettingsStorage::");
        kept = Record().face_detection.threshold != before;
        kept = KeepSectionsInRanges(Record(), "SettingsStorage::") || kept;
    }
    if (kept) {
        Store();
    }
    RestartBoardClockTimer();
    return result;
}

void GeneralSettingsService::SendToBoard(uint8_t command, const uint8_t* payload, size_t length) {
    if (board_ != nullptr) {
        board_->SendFrame(command, payload, length);
    }
}

void GeneralSettingsService::SendSettingsToBoard() {
    if (board_ == nullptr) {
        return;
    }
    uint8_t block[kBoardSettingsBlockSize];
    {
        Guard guard(Lock());
        if (stopping_) {
            return;
        }
        BuildBoardSettingsBlock(Record(), block);
        transferDue_ = false;
        repeatTimer_->Start();
        PutMilisecondsStamp(block);
        expectedAckLength_ = static_cast<uint16_t>(kBoardSettingsBlockSize);
        expectedAckCrc_ = ZorProtocolCrc(block, static_cast<uint16_t>(kBoardSettingsBlockSize));
    }
    SendToBoard(kZorSettings, block, sizeof block);
    Log("[I] PeriphBoard tx Settings");
}

void GeneralSettingsService::ScheduleSettingsTransfer() {
    if (board_ == nullptr) {
        return;
    }
    Guard guard(Lock());
    transferDue_ = true;
    repeatTimer_->Stop();
    transferTimer_->Start();
}

void GeneralSettingsService::RestartBoardClockTimer() {
    if (board_ != nullptr) {
        settingsRequestTimer_->Start();
    }
}

bool GeneralSettingsService::IsBoardTransferActive() {
    return !repeatTimer_->IsStoped() || !transferTimer_->IsStoped();
}

bool GeneralSettingsService::SendNfcSecureData(const NfcSecureDataModel& model) {
    uint8_t payload[kNfcSecureDataSize] = {};
    PutMilisecondsStamp(payload);
    payload[4] = static_cast<uint8_t>(model.aesSector->value);
    const uint16_t block = static_cast<uint16_t>(model.aesBlock->value);
    memcpy(payload + 5, &block, sizeof block);
    ParseHexBytes(model.keyHex->value, payload + 7, 16);
    SendToBoard(kZorNfcSecureData, payload, sizeof payload);
    Log("[I] PeriphBoard SendNfcSecureData");
    return true;
}

int GeneralSettingsService::TakeNfcSecureData(const char* payload, int length) {
    auto* model = new NfcSecureDataModel();
    SettingsChangeModel envelope(model);  // owns the model
    int result = 0;
    {
        Guard guard(Lock());
        origin_.Clear();
        FieldRead read(FieldRead::kStrict);
        if (!ReadNfcSecureDataSet(payload, length, envelope, *model, origin_, read)) {
            LogSettingsRefused(Topic(TOPIC_SETTINGS_NFCSECURE_SET), read);
        } else if (SendNfcSecureData(*model)) {
            Log("[I] SL3 data saved on device. Username:%s, From:%s", origin_.user,
                ChangeOriginNames::Get(origin_.interface));
            result = 1;
        }
        origin_.Clear();
    }
    if (result != 0) {
        // Outside the record's lock: the hook takes the board service's own.
        std::lock_guard<std::mutex> lock(secureDataHookMutex_);
        if (secureDataTakenHook_) {
            secureDataTakenHook_();
        }
    }
    return result;
}

void GeneralSettingsService::SetSecureDataTakenHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(secureDataHookMutex_);
    secureDataTakenHook_ = std::move(hook);
}

void GeneralSettingsService::SendEchoCompensation() {
    uint8_t payload[kEchoCompensationSize] = {};
    PutMilisecondsStamp(payload);
    {
        Guard guard(Lock());
        payload[4] = Record().app_audio.ukdEchoCompensation;
    }
    SendToBoard(kZorAudioAppSetting, payload, sizeof payload);
}

void GeneralSettingsService::OnSettingsReceived(const uint8_t* payload) {
    settingsRequestTimer_->Stop();
    bool published = false;
    bool conciergeDiffers = false;
    bool boardBehind = false;
    {
        Guard guard(Lock());
        // While a block of ours waits to go or to be acknowledged, the board's block is older
        // than the record: taking it would undo a change already answered as made.
        boardBehind = transferDue_ || expectedAckLength_ != 0;
        std::vector<uint8_t> before(Data(), Data() + kRecordSize);
        if (!boardBehind) {
            TakeBoardSettingsBlock(payload, Record());
        }
        Log("[I] PeriphBoard rx SettingsReceived");
        // Stored also while the broker is down: the board's values must survive a restart.
        if (memcmp(before.data(), Data(), kRecordSize) != 0) {
            StoreWithDelay();
        }
        if (connection_.IsConnected() && PublishAllSettings(false)) {
            published = true;
        }
        conciergeDiffers =
            payload[kBoardConciergeOffset] == 0 && Record().common.conciergeButtonEnable != 0;
    }
    // A board that sent an older block may have lost ours (a restart): it gets ours again now
    // rather than at the next repeat. A publication already scheduled the transfer back;
    // otherwise the board may still hold an older concierge flag, which it does not send back.
    if (boardBehind || (!published && conciergeDiffers)) {
        ScheduleSettingsTransfer();
    }
}

void GeneralSettingsService::OnReadSettingsRequested(const uint8_t*) {
    Log("[I] PeriphBoard rx ReadSettingsRequested");
    ScheduleSettingsTransfer();
}

bool GeneralSettingsService::OnShortFrame(const uint8_t* frame) {
    {
        Guard guard(Lock());
        const uint16_t length = GetLe16(frame + 1);
        if (expectedAckLength_ == 0 || length != expectedAckLength_ ||
            frame[3] != expectedAckCrc_) {
            return false;
        }
        expectedAckLength_ = 0;
        // Under the lock: a block built after this one starts the repeats anew, and a stop
        // landing after it would leave that block without them.
        repeatTimer_->Stop();
    }
    Log("[I] Received setting ack");
    return true;
}

void GeneralSettingsService::OnSettingsRequestTimer(void* service) {
    uint8_t stamp[kZorStampSize];
    PutMilisecondsStamp(stamp);
    static_cast<GeneralSettingsService*>(service)->SendToBoard(kZorReadSettings, stamp,
                                                               sizeof stamp);
}

void GeneralSettingsService::OnTransferTimer(void* service) {
    static_cast<GeneralSettingsService*>(service)->SendSettingsToBoard();
}

void GeneralSettingsService::OnRepeatTimer(void* service) {
    Log("[W] Repeat Settings Cb");
    static_cast<GeneralSettingsService*>(service)->SendSettingsToBoard();
}
