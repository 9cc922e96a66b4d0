// The keypad's administration menu in the board service: the block of network data and versions
// the menu shows, repeated until the board confirms it, and the menu's network, port reset and
// soft reset commands.
#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/DeviceData.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/NetworkSettingsHelper.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/periph/UartModule.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/settings/PortsSettingsModel.h"
#include "storage/NetworkSettingsStorage.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// The stamp fills bytes 0 to 3 and the type byte 4, then four 32-byte texts follow without gaps: 5
// + 32 = 37, 37 + 32 = 69, 69 + 32 = 101, 101 + 32 = 133. Changing one offset or kTextSize means
// moving the others.
constexpr size_t kAdminSize = PeriphBoardManagementService::kAdminBlockSize;
constexpr size_t kTextSize = 32;
constexpr size_t kFirmwareOffset = 5;
constexpr size_t kRevisionOffset = 37;
constexpr size_t kHardwareOffset = 69;
constexpr size_t kProductOffset = 101;
constexpr size_t kStatusOffset = 133;
// The status block starts at 133, so it may take at most 360 - 133 = 227 bytes before it runs into
// the record.
constexpr size_t kRecordOffset = 360;
// Flags the board sets in the blocks it sends; the menu command handler reads them straight from
// the payload, so a soft reset payload must reach at least byte 1434.
constexpr size_t kPortsConfirmed = 1432;
constexpr size_t kResetAll = 1433;
constexpr size_t kResetKeepNetwork = 1434;
// The bounds a record from the menu must keep.
constexpr int kMaxMtu = 1500;
constexpr int kMaxLcpEchoInterval = 30;
constexpr int kMaxLcpEchoFailure = 60;
// A millisecond stamp and the result.
constexpr size_t kResultFrameSize = 5;
// Menu command types of this service; call processing serves the others.
// Byte 4 of a block: what the board asks for, or what the panel sends.
constexpr size_t kMenuTypeOffset = 4;
constexpr uint8_t kMenuPanelBlock = 7;
constexpr uint8_t kMenuChangeNetwork = 5;
constexpr uint8_t kMenuChangeNetworkToo = 6;
constexpr uint8_t kMenuResetPorts = 8;
constexpr uint8_t kMenuSoftReset = 9;
// A result repeats the number of the command it answers, in byte 4 of its short frame.
constexpr uint8_t kPortsResetDone = 8;
constexpr uint8_t kSoftResetDone = 9;

// Clears the whole field first, so a shorter text leaves no old bytes behind and one cut at 31
// characters still ends in a zero. A null text gives an empty field.
void PutText(uint8_t* at, const char* text) {
    std::memset(at, 0, kTextSize);
    if (text != nullptr)
        std::memcpy(at, text, strnlen(text, kTextSize - 1));
}

// The length test comes first: a text with no terminator in its 32 bytes is refused before the
// address parser reads it.
bool ValidAddress(const char* text) {
    return strnlen(text, kTextSize) < kTextSize && NetworkSettingsHelper::IsValidIpv4(text);
}

// The rules the block's record must pass; anything else shows the defaults.
bool ValidRecord(const NetworkSettingsRecord& r) {
    if (r.mtu < 1 || r.mtu > kMaxMtu)
        return false;
    // The VPN fields count only while VPN is on. An interval of 30 passes and 31 fails; the server
    // address need only be non-empty, as it is not checked as IPv4.
    if (r.vpnEnabled != 0 &&
        (r.serverAddress[0] == '\0' || r.lcpEchoInterval > kMaxLcpEchoInterval ||
         r.lcpEchoFailure > kMaxLcpEchoFailure))
        return false;
    for (const char* text :
         {r.gateway, r.primaryDNS, r.secondaryDNS, r.ip, r.broadcast, r.netmask}) {
        if (!ValidAddress(text))
            return false;
    }
    return true;
}

std::string ChangeText(JsonObject* section) {
    SettingsChangeModel change("", CHANGE_ORIGIN_ADMIN_MENU_BOARD, section);
    return JsonText(change);
}

}  // namespace

// Assigning to a std::thread that is still joinable ends the process, so the previous worker is
// joined before its member is reused. Callers hold workersMutex_ while they wait here, so a worker
// must never take that mutex.
void PeriphBoardManagementService::Rejoin(std::thread& worker) {
    if (worker.joinable())
        worker.join();
}

void PeriphBoardManagementService::OnAdminSettingsRequest() {
    // The receive thread does not wait: the storage load may touch the file system.
    Guard lock(workersMutex_);
    Rejoin(adminWorker_);
    // When no thread can be started, the member stays empty and the next request simply tries
    // again.
    try {
        adminWorker_ = std::thread([this] { BuildAdminBlock(); });
    } catch (const std::system_error&) {
        Log("[E] PeriphBoard. RequestAdminSettings thread error");
    }
}

void PeriphBoardManagementService::BuildAdminBlock() {
    NetworkSettingsRecord record{};
    {
        // Read only: a bad record is replaced in the block, never in storage.
        NetworkSettingsStorage storage(true);
        storage.Load();
        // The copy is made under the storage's own lock, so it cannot mix two versions of the
        // record.
        std::lock_guard<std::recursive_mutex> lock(storage.Lock());
        record = storage.Record();
    }
    // One bad field replaces the whole record: with an MTU of 1501 the block shows default
    // addresses as well.
    if (!ValidRecord(record)) {
        Log("[E] NetworkSettingsStorage load defaults");
        std::memset(&record, 0, sizeof record);
        NetworkSettingsModel defaults(nullptr);
        defaults.CloneTo(&record);
    }
    uint8_t identity[kIdentitySize];
    CopyIdentity(identity);
    char revision[kTextSize] = {};
    // Copies at most 31 bytes and never past the end of the identity, so the zeroed buffer keeps
    // its terminator.
    std::memcpy(revision, identity + DeviceDataField::kBoardRevisionText,
                std::min(kTextSize - 1, kIdentitySize - DeviceDataField::kBoardRevisionText));
    NetworkStatusBlock status{};
    {
        // Works on a copy so that stateMutex_ is not held during the system queries below.
        // Whatever they leave untouched keeps its last known value.
        Guard lock(stateMutex_);
        status = network_;
    }
    NetworkSettingsHelper::GetInterfaceAddresses(status);
    NetworkSettingsHelper::GetLinkState(status);
    NetworkSettingsHelper::GetDefaultGateway(status);
    NetworkSettingsHelper::GetDnsServers(status);
    {
        Guard lock(stateMutex_);
        network_ = status;
    }
    {
        Guard lock(adminMutex_);
        std::memset(adminBlock_, 0, sizeof adminBlock_);
        adminBlock_[kMenuTypeOffset] = kMenuPanelBlock;
        std::memcpy(adminBlock_ + kRecordOffset, &record, sizeof record);
        PutText(adminBlock_ + kFirmwareOffset, GetFirmwareVersionText());
        PutText(adminBlock_ + kRevisionOffset, revision);
        PutText(adminBlock_ + kHardwareOffset, GetModelVersionText());
        PutText(adminBlock_ + kProductOffset, "QX-5050");
        std::memcpy(adminBlock_ + kStatusOffset, &status, sizeof status);
    }
    // Called after the block above has released adminMutex_; SendAdminBlock takes the same
    // non-recursive mutex and would deadlock otherwise.
    SendAdminBlock();
}

// Sends the block as it was last built. A first send always goes out, while a repeat from the
// timer goes out only while the block is still pending.
void PeriphBoardManagementService::SendAdminBlock(bool repeat) {
    std::vector<uint8_t> frame(kAdminSize);
    {
        Guard lock(adminMutex_);
        // Checked under the same lock as the stamp: an acknowledgement that came in between
        // must not see its block sent again and waiting for another one.
        if (repeat && !adminPending_.IsPending())
            return;
        adminTimer_->Start();
        // Each send gets a new stamp before the block is recorded as pending, so what is waited
        // for matches the bytes of the latest send.
        PutMilisecondsStamp(adminBlock_);
        adminPending_.Set(adminBlock_, kAdminSize);
        // The frame is a private copy, which lets the board send run without adminMutex_ while
        // another build may rewrite the block.
        std::memcpy(frame.data(), adminBlock_, kAdminSize);
    }
    board_.SendFrame(kZorAdminSettings, frame.data(), kAdminSize);
    Log("[I] PeriphBoard tx RequestAdminSettings");
}

// The pointer must be the service itself, still alive when the timer fires.
void PeriphBoardManagementService::OnAdminRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->SendAdminBlock(true);
}

void PeriphBoardManagementService::OnAdminMenuCommand(const uint8_t* payload) {
    if (payload == nullptr)
        return;
    switch (payload[kMenuTypeOffset]) {
        case kMenuChangeNetwork:
        case kMenuChangeNetworkToo: {
            NetworkSettingsRecord record;
            // Copied out rather than cast, because the payload bytes have no guaranteed alignment
            // for the record.
            std::memcpy(&record, payload + kRecordOffset, sizeof record);
            const std::string text = ChangeText(new NetworkSettingsModel(&record));
            connection_.Publish(Topic(TOPIC_SETTINGS_LAN_SET), text.c_str(), 0);
            Log("[I] PeriphBoard. AdminMenuCommand, change network");
            break;
        }
        case kMenuResetPorts: {
            // The confirmation is tested first, so an unconfirmed command does not take the busy
            // flag. The exchange returns the old value, so a second command is dropped while one
            // is in progress.
            if (payload[kPortsConfirmed] == 0 || portResetBusy_.exchange(true))
                break;
            const std::string text = ChangeText(new PortsSettingsModel());
            connection_.Publish(Topic(TOPIC_SETTINGS_PORTS_SET), text.c_str(), 0);
            Log("[I] PeriphBoard. AdminMenuCommand, reset ports");
            Guard lock(workersMutex_);
            Rejoin(portResetWorker_);
            try {
                portResetWorker_ = std::thread([this] { HandleAdminMenuPortsReset(); });
            } catch (const std::system_error&) {
                // No worker will run to clear the flag, so it is cleared here; otherwise every
                // later port reset would be ignored.
                portResetBusy_.store(false);
            }
            break;
        }
        case kMenuSoftReset: {
            const bool all = payload[kResetAll] != 0;
            const bool keepNetwork = payload[kResetKeepNetwork] != 0;
            // Exactly one of the two flags must be set: 1 and 0 or 0 and 1 goes on, while both or
            // neither is ignored without touching the busy flag.
            if (all == keepNetwork || softResetBusy_.exchange(true))
                break;
            if (all) {
                RequestFactoryReset(connection_, 0, this, CHANGE_ORIGIN_ADMIN_MENU_BOARD, "");
                Log("[I] PeriphBoard. AdminMenuCommand, soft reset all settings");
            }
            if (keepNetwork) {
                RequestFactoryReset(connection_, 1, this, CHANGE_ORIGIN_ADMIN_MENU_BOARD, "");
                Log("[I] PeriphBoard. AdminMenuCommand, soft reset ignore network settings");
            }
            Guard lock(workersMutex_);
            // The worker clears the busy flag as its last step, so a command that got this far
            // waits only for a thread that is about to end.
            Rejoin(softResetWorker_);
            try {
                softResetWorker_ = std::thread([this] { HandleAdminMenuSoftReset(); });
            } catch (const std::system_error&) {
                softResetBusy_.store(false);
            }
            break;
        }
        default:
            break;
    }
}

// Runs on its own thread after the change has been published, and reports to the board with the
// stamp in bytes 0 to 3 and the result in byte 4.
void PeriphBoardManagementService::HandleAdminMenuPortsReset() {
    uint8_t frame[kResultFrameSize] = {};
    PutMilisecondsStamp(frame);
    frame[4] = kPortsResetDone;
    board_.SendFrame(kZorAdminMenuResult, frame, sizeof frame);
    Log("[I] PeriphBoardManagementService::HandleAdminMenuPortsReset");
    portResetBusy_.store(false);
}

void PeriphBoardManagementService::HandleAdminMenuSoftReset() {
    uint8_t frame[kResultFrameSize] = {};
    PutMilisecondsStamp(frame);
    frame[4] = kSoftResetDone;
    board_.SendFrame(kZorAdminMenuResult, frame, sizeof frame);
    Log("[I] PeriphBoardManagementService::HandleAdminMenuSoftReset");
    // Cleared only after the result was sent, so the next soft reset cannot start a second report
    // alongside this one.
    softResetBusy_.store(false);
}
