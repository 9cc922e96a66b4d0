/*
 * Uploads firmware images over the UART, one confirmed block at a time. A request creates a device
 * object whose position is the byte offset of the block to send; each confirmation lowers it by
 * one block, and a negative position means that the image is complete. The repeat timer sends the
 * current block again when no confirmation comes and finally gives up. Requests, confirmations and
 * timer ticks share the device, the pending frame and the try counter, all under mutex_.
 */
#include "intercom/board/PeriphBoardUpdateService.h"

#include <cstring>

#include "common/runtime/Timer.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/periph/FirmwareDevice.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace {

// A block frame: a millisecond stamp, the block number (16 bits, low byte first) and the data.
constexpr size_t kBlockNumberOffset = 4;
constexpr size_t kBlockDataOffset = 6;
// With 512-byte blocks a frame has 6 + 512 = 518 bytes.
constexpr int kBlockPayload = kBlockDataOffset + kFirmwareBlockSize;

// Copied bytewise because the pointer into a payload need not be aligned for a uint32_t.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

PeriphBoardUpdateService::PeriphBoardUpdateService(GeneralSettingsService& settings,
                                                   MqttConnection& connection, UartModule& uart,
                                                   PeriphBoardManagementService* board,
                                                   uint32_t repeatMs, TimerClock& clock)
    : repeatTimer_(
          std::make_unique<Timer>(repeatMs, &PeriphBoardUpdateService::OnRepeatTimer, this, clock)),
      settings_(settings),
      connection_(connection),
      uart_(uart),
      board_(board) {
    // Registered last, when all members exist, since requests may come in from here on.
    uart_.AddListener(this);
}

// The listener goes first, so that no new request can start an upload. The timer is then destroyed
// without holding mutex_, because its callback locks that mutex, and the device goes last, when
// nobody uses it any more.
PeriphBoardUpdateService::~PeriphBoardUpdateService() {
    uart_.RemoveListener(this);
    repeatTimer_.reset();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    device_.reset();
}

void PeriphBoardUpdateService::Start() {
    Log("[I] PeriphBoardUpdateService::Start images:'%s'", GetPeriphBoardV2Image());
}

const char* PeriphBoardUpdateService::GetPeriphBoardV1Image() {
    return "/usr/firmwares/PeriphBoardV1.fw.bin";
}

const char* PeriphBoardUpdateService::GetKeypadV1Image() {
    return "/usr/firmwares/KeypadV1.fw.bin";
}

const char* PeriphBoardUpdateService::GetPeriphBoardV2Image() {
    return "/usr/firmwares/PeriphBoardV2.fw.bin";
}

// A non-null device_ is the one sign of a running upload; finishing, giving up and refusing all
// reset it.
bool PeriphBoardUpdateService::IsUploading() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return device_ != nullptr;
}

// The device type is read from bytes 4 to 7 of the payload. An unknown type is ignored: no answer
// is sent and the clock timer is not restarted.
void PeriphBoardUpdateService::OnFirmwareUpdateRequest(const uint8_t* payload) {
    const uint32_t type = U32(payload + 4);
    switch (type) {
        case kFirmwarePeriphBoardV1:
            RequestUpdate(payload, type, "RequestUpdatePeriphBoardV1");
            break;
        case kFirmwarePeriphBoardV2:
            RequestUpdate(payload, type, "RequestUpdatePeriphBoardV2");
            break;
        case kFirmwareKeypadV1:
            RequestUpdate(payload, type, "RequestUpdateKeypadV1");
            break;
        default:
            return;
    }
    settings_.RestartBoardClockTimer();
}

void PeriphBoardUpdateService::RequestUpdate(const uint8_t* request, uint32_t type,
                                             const char* name) {
    Log("[I] PeriphBoardUpdate. (dev:%08X) %s", type, name);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A new request drops an upload in progress.
    device_.reset();
    // Forgets the block last sent, so that a late confirmation of the dropped upload cannot move
    // the new one on.
    pending_.Clear();
    switch (type) {
        case kFirmwarePeriphBoardV1:
            device_ = std::make_unique<FirmwarePeriphBoardV1>(GetPeriphBoardV1Image(), request);
            break;
        case kFirmwarePeriphBoardV2:
            device_ = std::make_unique<FirmwarePeriphBoardV2>(GetPeriphBoardV2Image(), request);
            break;
        // Stands for the keypad, as OnFirmwareUpdateRequest lets only three types through. A new
        // type needs a case in both switches.
        default:
            device_ = std::make_unique<FirmwareKeypadV1>(GetKeypadV1Image(), request);
            break;
    }
    if (device_->ValidateRequest() != 0) {
        repeatTimer_->Start();
        tries_ = 0;
        // Rounds up to whole blocks and starts at the last one. An image of 1300 bytes gives 3
        // blocks and position 1024; then follow 512 and 0, and the next step to -512 ends the
        // upload.
        const uint32_t blocks = (device_->imageSize + kFirmwareBlockSize - 1) / kFirmwareBlockSize;
        device_->position = static_cast<int32_t>(blocks * kFirmwareBlockSize) - kFirmwareBlockSize;
        SendNextBlockOrFinish();
        return;
    }
    // A refusal acknowledges the request and sends no block. If the timer still runs from a
    // dropped upload, its tick finds no device and does nothing.
    uart_.SendAck(request, kFirmwareRequestSize);
    Log("[I] PeriphBoardUpdate. SendRejectCommand");
    device_.reset();
}

// Sends the block at the current position without moving it, so a repeat sends the same block
// again. When the data cannot be read nothing goes out, and the next timer tick tries again.
void PeriphBoardUpdateService::SendBlock() {
    Log("[I] PeriphBoardUpdate. (dev:%08X) upload pos:%u", device_->RequestType(),
        static_cast<unsigned>(device_->position));
    uint8_t payload[kBlockPayload];
    if (!device_->ReadDataFrame(payload + kBlockDataOffset)) {
        return;
    }
    PutMilisecondsStamp(payload);
    // Position 1024 is block 2.
    const uint16_t number = static_cast<uint16_t>(device_->position / kFirmwareBlockSize);
    SetLe16(payload + kBlockNumberOffset, number);
    // Keeps the frame with its stamp and number for OnFirmwareBlockAck to check the confirmation
    // against. A repeat has a new stamp and replaces it.
    pending_.Set(payload, kBlockPayload);
    uart_.SendFrame(kZorFirmwareBlock, payload, kBlockPayload);
}

void PeriphBoardUpdateService::SendNextBlockOrFinish() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!device_) {
        return;
    }
    if (device_->position >= 0) {
        SendBlock();
        return;
    }
    // Reads from the device, so it must come before DestroyFirmwareDevice.
    Log("[I] PeriphBoardUpdate. (dev:%08X) upload finished, total:%u", device_->DeviceType(),
        device_->imageSize);
    DestroyFirmwareDevice();
    RequestReboot(connection_, REBOOT_SOURCE_BOARD_UPDATE, board_, "");
}

// Ends an upload, whether finished or given up. Callers hold mutex_.
void PeriphBoardUpdateService::DestroyFirmwareDevice() {
    Log("[I] PeriphBoardUpdate. DestroyFirmwareDevice");
    device_.reset();
    pending_.Clear();
    repeatTimer_->Stop();
}

// Returns false when no upload runs or the frame does not confirm the pending block; position,
// timer and tries then stay as they are.
bool PeriphBoardUpdateService::OnFirmwareBlockAck(const uint8_t* frame) {
    {
        // Under the mutex: the repeat timer may give up and delete the device meanwhile.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!device_ || !pending_.Confirm(frame)) {
            return false;
        }
        // The only place where the position moves on, so no block is skipped without its
        // confirmation.
        device_->position -= kFirmwareBlockSize;
        repeatTimer_->Start();
        tries_ = 0;
        SendNextBlockOrFinish();
    }
    settings_.RestartBoardClockTimer();
    return true;
}

void PeriphBoardUpdateService::OnRepeatTimer(void* service) {
    static_cast<PeriphBoardUpdateService*>(service)->RepeatBlock();
}

// With kTries at 3, the first three ticks since the last confirmation repeat the block and the
// fourth drops the upload, without a reboot.
void PeriphBoardUpdateService::RepeatBlock() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!device_) {
        return;
    }
    ++tries_;
    if (tries_ <= kTries) {
        Log("[I] PeriphBoardUpdate. repeat tx, tryNumber:%d", tries_);
        SendNextBlockOrFinish();
        return;
    }
    DestroyFirmwareDevice();
}
