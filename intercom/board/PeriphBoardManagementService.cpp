#include "intercom/board/PeriphBoardManagementService.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/ClearAreas.h"
#include "common/payloads/DeviceEventModel.h"
#include "common/payloads/FaceDetectionEventModel.h"
#include "common/payloads/HardResetRequestModel.h"
#include "common/payloads/InfraredControlModel.h"
#include "common/payloads/ScriptCommandModel.h"
#include "common/payloads/ScriptValues.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/runtime/Timer.h"
#include "common/system/ChipTemperature.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/SystemHelper.h"
#include "common/text/ByteOrder.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/HistoryEvents.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/BoardRequestModels.h"
#include "intercom/board/DeviceInfoModel.h"
#include "intercom/board/PanelStatusRules.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/periph/BoardOutputs.h"
#include "intercom/periph/BoardStateLists.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "outputscript/DoorOpenTime.h"
#include "platform/os/DevicePath.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/AutoKeyCollectionSettingsModel.h"
#include "shared/settings/DoorOpenAnyKeySettingsModel.h"
#include "shared/settings/FreePassageSettingsModel.h"
#include "shared/settings/SettingsSet.h"
#include "storage/SoundMessageModel.h"

namespace Rules = PanelStatusRules;

namespace {

using Guard = std::lock_guard<std::mutex>;

// Panel events: the event type, and for inputs and outputs their two words.
constexpr size_t kPanelEventOffset = 4;
constexpr size_t kPanelInputsOffset = 5;
constexpr size_t kPanelOutputsOffset = 7;
constexpr uint8_t kPanelDismantling = 2;
constexpr uint8_t kPanelInputsOutputs = 3;
constexpr uint8_t kPanelDismantlingReset = 4;  // a dismantling that also resets the panel

// Board log records.
constexpr size_t kLogRecords = 10;
constexpr size_t kLogRecordSize = 136;
constexpr size_t kLogTextSize = 132;
constexpr size_t kLogV2TextSize = 56;  // what the shortest 0x41 carries after its level

constexpr int kEndReasonReboot = END_REASON_REBOOT_CALLER;
constexpr int kDeviceClassMask = 0x3FF00;
// The door cancel timer's interval until a door opening sets its own.
constexpr uint32_t kDoorCancelMs = 1500;
// The panel status frame: a millisecond stamp, the status bits and the local time.
constexpr size_t kStatusBitsOffset = 4;
constexpr size_t kStatusTimeOffset = 5;
constexpr size_t kStatusFrameSize = 9;
// A clear frame: a millisecond stamp and the area.
constexpr size_t kClearAreaOffset = 4;
constexpr uint16_t kClearFrameSize = 5;
// A relay frame: a millisecond stamp, the outputs' bits and the mask of those that changed.
constexpr size_t kRelayBitsOffset = 4;
constexpr size_t kRelayMaskOffset = 6;
// The CPU load comes in tenths of a percent.
constexpr double kPerMillePerPercent = 10.0;
// A second press of the outside button within this is the same press.
constexpr uint32_t kOutsideButtonRepeatMs = 999;
constexpr int kMaxBrightness = 11;

constexpr const char* kCertificates[] = {"/storage0/certs/mqtt/cafile.pem",
                                         "/storage0/certs/mqtt/certfile.pem",
                                         "/storage0/certs/mqtt/keyfile.pem"};

long SystemNow() {
    return DateTimeHelper::GetSystemTimestamp(false);
}

std::string Text(const char* bytes, size_t size) {
    return std::string(bytes, strnlen(bytes, size));
}

std::string JsonText(JsonObject& model) {
    std::vector<char> text;
    model.ToJsonText(text);
    return text.data();
}

const char* InputNameOfOrigin(int origin) {
    static const char* const kNames[] = {"Input A", "Input B", "Input C"};
    return kNames[(origin - SCRIPT_ORIGIN_INPUT_FIRST) / 2];
}

bool WriteDropCaches() {
    const std::string path = DevicePath("/proc/sys/vm/drop_caches");
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, "3", 1) == 1;
    close(fd);
    return written;
}

}  // namespace

PeriphBoardManagementService::PeriphBoardManagementService(
    GeneralSettingsService& settings, MqttConnection& connection, UartModule& board,
    TimeSettingsService* time, CallProcessingService* calls, const PeriphBoardTimings& timings,
    TimerClock& clock)
    : settings_(settings),
      connection_(connection),
      board_(board),
      time_(time),
      calls_(calls),
      timings_(timings),
      clock_(clock),
      identityRequestTimer_(std::make_unique<OneShotTimer>(
          timings.identityRequestMs, &PeriphBoardManagementService::OnIdentityRequestTimer, this,
          clock)),
      statusTimer_(std::make_unique<Timer>(
          timings.statusMs, &PeriphBoardManagementService::OnStatusTimer, this, clock)),
      healthDayTimer_(std::make_unique<Timer>(
          timings.healthDayMs, &PeriphBoardManagementService::OnHealthDayTimer, this, clock)),
      healthShortTimer_(std::make_unique<Timer>(
          timings.healthShortMs, &PeriphBoardManagementService::OnHealthShortTimer, this, clock)) {
    // No identity before the board's report.
    identity_[DeviceDataField::kNotProvisioned] = 1;
    script_.timer = std::make_unique<OneShotTimer>(
        timings.scriptRetryMs, &PeriphBoardManagementService::OnScriptRetryTimer, this, clock);
    clear_.timer = std::make_unique<OneShotTimer>(
        timings.clearRetryMs, &PeriphBoardManagementService::OnClearRetryTimer, this, clock);
    hardReset_.timer = std::make_unique<OneShotTimer>(
        timings.hardResetRetryMs, &PeriphBoardManagementService::OnHardResetRetryTimer, this,
        clock);
    displayTimer_ = std::make_unique<OneShotTimer>(
        timings.displayRetryMs, &PeriphBoardManagementService::OnDisplayRetryTimer, this, clock);
    doorCancelTimer_ = std::make_unique<OneShotTimer>(
        kDoorCancelMs, &PeriphBoardManagementService::OnDoorCancelTimer, this, clock);
    adminTimer_ = std::make_unique<OneShotTimer>(
        timings.adminRetryMs, &PeriphBoardManagementService::OnAdminRetryTimer, this, clock);

    for (TopicId id :
         {TOPIC_EVENTS_MOTION_STATE, TOPIC_DEVICE_INFO_REFRESH, TOPIC_DEVICE_DI_REFRESH,
          TOPIC_DEVICE_DO_REFRESH, TOPIC_DEVICE_CLEAR, TOPIC_DEVICE_HARDRESET,
          TOPIC_CONTROLS_INFRARED, TOPIC_SETTINGS_QVNEVENTS204_SET, TOPIC_EVENTS_CALL,
          TOPIC_EVENTS_ACCESS, TOPIC_DEVICE_DO_SET, TOPIC_FACTORYID_READ, TOPIC_IMAGE_UPLOAD,
          TOPIC_EVENTS_SIP}) {
        topics_.insert(Topic(id));
    }
    MapSocRegisters();
    // A key pressed while an incoming call rings clears whatever the keypad shows.
    if (calls_ != nullptr)
        calls_->SetIncomingKeyHook([this] { ResetDisplay(); });
    // Secure card data taken is answered with the device state, as the situations are.
    settings_.SetSecureDataTakenHook([this] { AnnounceModes(); });
    healthDayTimer_->Start();
    healthShortTimer_->Start();
    board_.AddListener(this);
    connection_.AddHandler(this);
}

PeriphBoardManagementService::~PeriphBoardManagementService() {
    Log("[I] ~PeriphBoardManagementService()");
    settings_.SetSecureDataTakenHook(nullptr);
    if (calls_ != nullptr)
        calls_->SetIncomingKeyHook(nullptr);
    healthDayTimer_.reset();
    healthShortTimer_.reset();
    connection_.RemoveHandler(this);
    // A reboot sequence running in this process calls this service and the connection.
    HaltRebootSequences();
    board_.RemoveListener(this);
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        for (std::thread* worker : {&adminWorker_, &portResetWorker_, &softResetWorker_}) {
            if (worker->joinable())
                worker->join();
        }
    }
    // Each timer's thread ends here, so no callback runs past this point.
    displayTimer_.reset();
    doorCancelTimer_.reset();
    adminTimer_.reset();
    identityRequestTimer_.reset();
    statusTimer_.reset();
    script_.timer.reset();
    clear_.timer.reset();
    hardReset_.timer.reset();
}

// ---- identity and status -------------------------------------------------------------------

void PeriphBoardManagementService::Start() {
    Log("[I] PeriphBoardManagementService::Start");
    identityRequestTimer_->Start();
}

void PeriphBoardManagementService::OnIdentityRequestTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RequestIdentity();
}

void PeriphBoardManagementService::RequestIdentity() {
    identityRequestTimer_->Start();
    uint8_t request[kIdentitySize] = {};
    PutMilisecondsStamp(request);
    board_.SendFrame(kZorDeviceIdData, request, sizeof request);
    Log("[I] PeriphBoard tx DeviceIdData");
}

void PeriphBoardManagementService::CopyIdentity(uint8_t* out) {
    Guard lock(identityMutex_);
    memcpy(out, identity_, kIdentitySize);
}

void PeriphBoardManagementService::OnDeviceIdDataReceived(const uint8_t* payload) {
    identityRequestTimer_->Stop();
    // A later report must not move the status period.
    if (statusTimer_->IsStoped()) {
        statusTimer_->Start();
    }
    uint8_t record[kIdentitySize];
    memcpy(record, payload, kIdentitySize);
    // The board's texts may lack their terminator.
    record[DeviceDataField::kBoardRevisionText + kBoardRevisionTextSize - 1] = '\0';
    {
        Guard lock(identityMutex_);
        memcpy(identity_, record, kIdentitySize);
    }
    SystemHelper::WriteDeviceData(record);
    const char* revision =
        reinterpret_cast<const char*>(record + DeviceDataField::kBoardRevisionText);
    RemoteSyslog::SetHostTag(revision, record + DeviceDataField::kMac);

    char uuid[kUuidTextSize] = {};
    if (FormatUuidText(record + DeviceDataField::kUuid, uuid)) {
        const std::string serial =
            Text(reinterpret_cast<const char*>(record + DeviceDataField::kSerialNumber),
                 kSerialNumberSize);
        Log("[C] DeviceId: %s, sn: %s, model: %08X, fw: %s, hw: %08X", uuid, serial.c_str(),
            kPanelModel, GetFirmwareVersionText(), kPanelHardware);
        const uint16_t firmware = GetLe16(record + DeviceDataField::kBoardFirmware);
        Log("[C] Board model: %08X, fw: %u.%u, hw: %04X",
            GetLe32(record + DeviceDataField::kModelCode), static_cast<unsigned>(firmware >> 8),
            static_cast<unsigned>(static_cast<uint8_t>(firmware)),
            static_cast<unsigned>(GetLe16(record + DeviceDataField::kHardwareRevision)));
    }
    // Provisioning starts once per run; its reader waits for "factoryid/read".
    if (record[DeviceDataField::kNotProvisioned] != 0 && !factoryReaderCreated_.exchange(true)) {
        Log("[I] PeriphBoard PERIPHBRD_VIRGIN");
    }
}

void PeriphBoardManagementService::OnStatusTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->SendPanelStatus();
}

void PeriphBoardManagementService::SendPanelStatus() {
    uint8_t payload[kStatusFrameSize] = {};
    PutMilisecondsStamp(payload);
    payload[kStatusBitsOffset] = PanelStatusBits();
    SetLe32(payload + kStatusTimeOffset, static_cast<uint32_t>(Now()));
    board_.SendFrame(kZorModeFlags, payload, sizeof payload);
}

uint8_t PeriphBoardManagementService::PanelStatusBits() {
    int callState;
    {
        Guard lock(stateMutex_);
        callState = callState_;
    }
    // The interfaces are looked at only outside calls: the query takes its time.
    if (callState == CALL_EVENT_NONE || callState == CALL_EVENT_TYPING ||
        callState == CALL_EVENT_ENDED || callState == CALL_EVENT_FAILED ||
        callState == CALL_EVENT_NOT_FOUND) {
        NetworkStatusBlock status;
        {
            Guard lock(stateMutex_);
            status = network_;
        }
        NetworkSettingsHelper::GetInterfaceAddresses(status);
        NetworkSettingsHelper::GetLinkState(status);
        Guard lock(stateMutex_);
        memcpy(network_.mac, status.mac, sizeof status.mac);
        network_.linkState = status.linkState;
        memcpy(network_.ip, status.ip, sizeof status.ip);
        memcpy(network_.netmask, status.netmask, sizeof status.netmask);
        memcpy(network_.broadcast, status.broadcast, sizeof status.broadcast);
    }
    uint8_t bits = 0;
    {
        Guard lock(stateMutex_);
        if (network_.linkState == NetworkSettingsHelper::kLinkRunning &&
            NetworkSettingsHelper::IsValidIpv4(network_.ip)) {
            bits |= 0x01;
        }
    }
    if (IsNight()) {
        bits |= 0x02;
    }
    bool freePassageEnabled;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        const MainSettingsRecord& record = settings_.Record();
        if (record.auto_key_collection_mode.active != 0) {
            bits |= 0x04;
        }
        if (record.ukd_notify_mode.active != 0) {
            bits |= 0x10;
        }
        if (record.door_open_any_key_mode.active != 0) {
            bits |= 0x20;
        }
        freePassageEnabled = record.free_passage_mode.active != 0;
    }
    if (SystemHelper::IsSyslogdRunning()) {
        bits |= 0x08;
    }
    if (freePassageEnabled) {
        bits |= 0x40;
        if (IsFreePassageActive()) {
            bits |= 0x80;
        }
    }
    return bits;
}

long PeriphBoardManagementService::Now() const {
    return timings_.now != nullptr ? timings_.now() : SystemNow();
}

bool PeriphBoardManagementService::IsNight() {
    bool lightSensor;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        lightSensor = settings_.Record().common.lightSensorModeEnable != 0;
    }
    if (lightSensor || time_ == nullptr) {
        Guard lock(stateMutex_);
        return infraredNight_;
    }
    uint32_t dayStart;
    uint32_t nightStart;
    {
        std::lock_guard<std::recursive_mutex> guard(time_->Lock());
        dayStart = time_->Record().dayStart;
        nightStart = time_->Record().nightStart;
    }
    return Rules::IsNightByTime(dayStart, nightStart, DateTimeHelper::GetTimeSec(Now()));
}

bool PeriphBoardManagementService::IsFreePassageActive() {
    FreePassageBlock block;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        block = settings_.Record().free_passage_mode;
    }
    if (block.active == 0 || (GetModeFlags() & Rules::kEmergency) != 0) {
        return false;
    }
    const Rules::FreePassageState state = Rules::FreePassageAt(block, Now());
    if (state == Rules::FreePassageState::Expired) {
        auto* section = new FreePassageSettingsModel(&block);
        section->active->value = false;
        SettingsChangeModel change("root", CHANGE_ORIGIN_BOARD_EVENTS, section);
        connection_.Publish(Topic(TOPIC_SETTINGS_MODE_FREEPASSAGE_SET), JsonText(change).c_str(),
                            0);
    }
    return state == Rules::FreePassageState::Active;
}

uint16_t PeriphBoardManagementService::GetModeFlags() {
    Guard lock(stateMutex_);
    return modeFlags_;
}

int PeriphBoardManagementService::GetCallState() {
    Guard lock(stateMutex_);
    return callState_;
}

std::string PeriphBoardManagementService::GetStatusText() {
    uint8_t identity[kIdentitySize];
    CopyIdentity(identity);
    bool certificates = true;
    for (const char* path : kCertificates) {
        certificates = certificates && SystemHelper::FileExists(path);
    }
    return Rules::StatusText(GetModeFlags(), identity[DeviceDataField::kNotProvisioned],
                             certificates);
}

std::string PeriphBoardManagementService::BuildDeviceInfo() {
    uint8_t identity[kIdentitySize];
    CopyIdentity(identity);
    char uuid[kUuidTextSize] = {};
    FormatUuidText(identity + DeviceDataField::kUuid, uuid);
    const std::string serial =
        Text(reinterpret_cast<const char*>(identity + DeviceDataField::kSerialNumber),
             kSerialNumberSize);
    const std::string revision =
        Text(reinterpret_cast<const char*>(identity + DeviceDataField::kBoardRevisionText),
             kBoardRevisionTextSize);
    char storage0[32] = {};
    char storage1[32] = {};
    SystemHelper::GetFreeSpacePercent("/storage0", storage0, sizeof storage0);
    SystemHelper::GetFreeSpacePercent("/storage1", storage1, sizeof storage1);
    const std::string state = GetStatusText();
    int32_t memory[2] = {-1, -1};
    SystemHelper::GetMemoryInfo(memory);
    const int32_t cpuLoad = SystemHelper::GetCpuLoad();

    NetworkStatusBlock network;
    uint32_t vpnStart;
    {
        Guard lock(stateMutex_);
        network = network_;
        vpnStart = vpnStart_;
    }
    NetworkSettingsHelper::GetInterfaceAddresses(network);
    NetworkSettingsHelper::GetDefaultGateway(network);
    NetworkSettingsHelper::GetDnsServers(network);
    {
        Guard lock(stateMutex_);
        network_ = network;
    }
    char pppIp[32] = {};
    NetworkSettingsHelper::GetPppAddress(pppIp, sizeof pppIp);
    uint32_t vpnUptime = 0;
    if (!DateTimeHelper::GetPppdConnectTime(vpnStart, &vpnUptime)) {
        vpnUptime = 0;
    }
    auto text = [](const char* field, size_t size) { return Text(field, size); };
    DeviceInfoModel info(uuid, serial.c_str(), state.c_str(), static_cast<unsigned>(Now()),
                         DateTimeHelper::GetSeconds(), kPanelModel, GetFirmwareVersionText(),
                         kPanelHardware, GetLe32(identity + DeviceDataField::kModelCode),
                         GetLe16(identity + DeviceDataField::kBoardFirmware),
                         GetLe16(identity + DeviceDataField::kHardwareRevision), "QX-5050",
                         memory[1], memory[0], cpuLoad, text(network.ip, sizeof network.ip).c_str(),
                         text(network.netmask, sizeof network.netmask).c_str(),
                         text(network.gateway, sizeof network.gateway).c_str(),
                         text(network.mac, sizeof network.mac).c_str(),
                         text(network.primaryDns, sizeof network.primaryDns).c_str(),
                         text(network.secondaryDns, sizeof network.secondaryDns).c_str(), pppIp,
                         identity[DeviceDataField::kNotProvisioned] != 0, revision.c_str(),
                         vpnUptime, text(network.broadcast, sizeof network.broadcast).c_str(),
                         storage0, storage1, kGpioConfig);
    return JsonText(info);
}

void PeriphBoardManagementService::TakeDeviceInfoRequest(const char* payload, int length) {
    if (length > 0 && std::string(payload, static_cast<size_t>(length)).find("dropMemCaches") !=
                          std::string::npos) {
        WriteDropCaches();
    }
    const std::string info = BuildDeviceInfo();
    connection_.Publish(Topic(TOPIC_DEVICE_INFO), info.c_str(), 0);
}

void PeriphBoardManagementService::OnHealthDayTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->LogHealthDay();
}

void PeriphBoardManagementService::OnHealthShortTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->LogHealthShort();
}

void PeriphBoardManagementService::LogHealthDay() {
    int32_t memory[2] = {-1, -1};
    SystemHelper::GetMemoryInfo(memory);
    char storage0[32] = {};
    char storage1[32] = {};
    SystemHelper::GetFreeSpacePercent("/storage0", storage0, sizeof storage0);
    SystemHelper::GetFreeSpacePercent("/storage1", storage1, sizeof storage1);
    Log("[I] Free mem: %d kB, Storage0 free: %s %%, Storage1 free: %s %%,  CPU Load %.1f%%",
        memory[0], storage0, storage1, SystemHelper::GetCpuLoad() / kPerMillePerPercent);
}

void PeriphBoardManagementService::LogHealthShort() {
    int32_t memory[2] = {-1, -1};
    SystemHelper::GetMemoryInfo(memory);
    Log("[I] Free mem: %d kB, CPU Load %.1f%%, T=%.1f C", memory[0],
        SystemHelper::GetCpuLoad() / kPerMillePerPercent, ReadChipTemperature());
}

void PeriphBoardManagementService::OnBoardLog(const uint8_t* payload) {
    for (size_t i = 0; i < kLogRecords; ++i) {
        const uint8_t* record = payload + kZorStampSize + i * kLogRecordSize;
        LogBoardRecord(GetLe32(record), reinterpret_cast<const char*>(record + 4), kLogTextSize);
    }
}

void PeriphBoardManagementService::OnBoardLogV2(const uint8_t* payload) {
    LogBoardRecord(GetLe32(payload + kZorStampSize), reinterpret_cast<const char*>(payload + 8),
                   kLogV2TextSize);
}

void PeriphBoardManagementService::LogBoardRecord(uint32_t level, const char* text, size_t size) {
    static const char* const kFormats[] = {nullptr, "[W] PB_V2:: %s", "[E] PB_V2:: %s",
                                           "[C] PB_V2:: %s", "[I] PB_V2:: %s"};
    if (level < 1 || level > 4) {
        return;
    }
    const std::string line = Text(text, size);
    Log(kFormats[level], line.c_str());
}

// ---- board frames ------------------------------------------------------------------------------

void PeriphBoardManagementService::OnPanelEvents(const uint8_t* payload) {
    switch (payload[kPanelEventOffset]) {
        case kPanelInputsOutputs:
            TakePanelIo(GetLe16(payload + kPanelInputsOffset),
                        GetLe16(payload + kPanelOutputsOffset));
            break;
        case kPanelDismantlingReset:
            RequestFactoryReset(connection_, false, this, CHANGE_ORIGIN_BOARD, "");
            [[fallthrough]];
        case kPanelDismantling:
            Log("[H] EVENT:%d:%s", HISTORY_EVENT_DISMANTLING, "Dismantling attempt");
            Log("[N] Accelerometer. Event:%s", "Dismantling attempt");
            PublishDeviceEvent(DEVICE_EVENT_DISMANTLING);
            break;
        default:
            break;
    }
}

void PeriphBoardManagementService::TakePanelIo(uint16_t inputs, uint16_t outputs) {
    bool inputsChanged;
    bool outputsChanged;
    uint16_t oldInputs;
    bool modesHold;
    {
        Guard lock(stateMutex_);
        inputsChanged = republish_ || inputs != lastInputs_;
        outputsChanged = republish_ || outputs != lastOutputs_;
        oldInputs = lastInputs_;
        modesHold = (modeFlags_ & (Rules::kEmergency | Rules::kCustom)) != 0;
        if (inputsChanged) {
            lastInputs_ = inputs;
        }
        if (outputsChanged) {
            lastOutputs_ = outputs;
        }
        republish_ = false;
    }
    if (inputsChanged) {
        if (!modesHold) {
            CheckOutsideButton(oldInputs, inputs);
        }
        PublishInputs(inputs);
        Log("[I] PeriphBoard rx di");
    }
    if (outputsChanged) {
        PublishOutputs(outputs);
        Log("[I] PeriphBoard rx do");
    }
}

void PeriphBoardManagementService::CheckOutsideButton(uint16_t oldInputs, uint16_t newInputs) {
    int input;
    std::string number;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        const CommonBlock& common = settings_.Record().common;
        input = common.discreteInputForOutsideButton;
        number = Text(common.outsideButtonNumber, sizeof common.outsideButtonNumber);
    }
    if (input < 0 || number.empty()) {
        return;
    }
    if (input > 2) {
        Log("[W] PeriphBoardManagementService:: Incorrect DiscreteInputForOutsideButton.");
        return;
    }
    const uint16_t bit = static_cast<uint16_t>(1u << input);
    if ((oldInputs & bit) == 0 || (newInputs & bit) != 0) {
        return;
    }
    {
        Guard lock(stateMutex_);
        // 32-bit milliseconds: the difference below stays right across a wrap.
        const auto now = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
                .count());
        if (outsideButtonUsed_ && now - lastOutsideButtonMs_ <= kOutsideButtonRepeatMs) {
            return;
        }
        outsideButtonUsed_ = true;
        lastOutsideButtonMs_ = now;
    }
    connection_.Publish(Topic(TOPIC_CONTROLS_SIP_DIAL_ALIAS), number.c_str(), 0);
    PublishCallEvent(connection_, CALL_EVENT_OUTSIDE_BUTTON_DIALLED, number.c_str(), "", "",
                     CALL_TYPE_VOIP, END_REASON_NONE);
}

void PeriphBoardManagementService::OnModeFlags(uint16_t flags) {
    uint16_t old;
    int callState;
    {
        Guard lock(stateMutex_);
        old = modeFlags_;
        callState = callState_;
    }
    const uint16_t changed = old ^ flags;
    auto turned = [&](uint16_t bit, const char* on, const char* off) {
        if ((changed & bit) != 0) {
            Log("%s", (flags & bit) != 0 ? on : off);
        }
    };
    if ((changed & Rules::kEmergency) != 0) {
        if ((flags & Rules::kEmergency) != 0) {
            SwitchModesOff();
            Guard lock(stateMutex_);
            callState_ = 0;
        }
        turned(Rules::kEmergency, "[I] PeriphBoard rx On emergency mode",
               "[I] PeriphBoard rx Off emergency mode");
    }
    if ((changed & Rules::kCustom) != 0) {
        if ((flags & Rules::kCustom) != 0) {
            Guard lock(stateMutex_);
            callState_ = 0;
        }
        turned(Rules::kCustom, "[I] PeriphBoard rx On custom mode",
               "[I] PeriphBoard rx Off custom mode");
    }
    if ((changed & Rules::kFacePause) != 0) {
        if ((flags & Rules::kFacePause) != 0) {
            PublishFacePause(true);
        } else if (callState != CALL_EVENT_ANSWERED && callState != CALL_EVENT_RINGING &&
                   callState != CALL_EVENT_PICKED_UP_BY_PANEL &&
                   callState != CALL_EVENT_SETTING_UP) {
            PublishFacePause(false);
        }
    }
    turned(Rules::kAutoKeyCollection, "[I] PeriphBoard rx On auto key collection mode",
           "[I] PeriphBoard rx Off auto key collection mode");
    turned(Rules::kAnyKey, "[I] PeriphBoard rx On door opening mode with any key",
           "[I] PeriphBoard rx Off door opening mode with any key");
    turned(Rules::kFreePassage, "[I] PeriphBoard rx On free passage mode",
           "[I] PeriphBoard rx Off free passage mode");
    turned(Rules::kAnalogNotify, "[I] PeriphBoard rx On analog notification mode",
           "[I] PeriphBoard rx Off analog notification mode");
    if (changed != 0) {
        {
            Guard lock(stateMutex_);
            modeFlags_ = flags;
        }
        PublishDeviceEvent(DEVICE_EVENT_MODES);
    }
    uint32_t vpnStart = 0;
    if (NetworkSettingsHelper::GetVpnUptime(&vpnStart)) {
        Guard lock(stateMutex_);
        vpnStart_ = vpnStart;
    }
}

void PeriphBoardManagementService::SwitchModesOff() {
    OutputsModeBlock autoKey;
    OutputsModeBlock anyKey;
    FreePassageBlock freePassage;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        autoKey = settings_.Record().auto_key_collection_mode;
        anyKey = settings_.Record().door_open_any_key_mode;
        freePassage = settings_.Record().free_passage_mode;
    }
    auto publish = [&](TopicId topic, JsonObject* section) {
        SettingsChangeModel change("root", CHANGE_ORIGIN_BOARD_EVENTS, section);
        connection_.Publish(Topic(topic), JsonText(change).c_str(), 0);
    };
    if (autoKey.active != 0) {
        auto* section = new AutoKeyCollectionSettingsModel(&autoKey);
        section->active->value = false;
        publish(TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_SET, section);
    }
    if (anyKey.active != 0) {
        auto* section = new DoorOpenAnyKeySettingsModel(&anyKey);
        section->active->value = false;
        publish(TOPIC_SETTINGS_MODE_DOOROPENANYKEY_SET, section);
    }
    if (freePassage.active != 0) {
        auto* section = new FreePassageSettingsModel(&freePassage);
        section->active->value = false;
        publish(TOPIC_SETTINGS_MODE_FREEPASSAGE_SET, section);
    }
}

bool PeriphBoardManagementService::OnShortFrame(const uint8_t* frame) {
    Guard lock(stateMutex_);
    for (Confirmed* kind : {&script_, &clear_, &hardReset_}) {
        if (kind->pending.Confirm(frame)) {
            kind->timer->Stop();
            return true;
        }
    }
    {
        Guard display(displayMutex_);
        if (displayPending_.Confirm(frame)) {
            displayTimer_->Stop();
            return true;
        }
    }
    Guard admin(adminMutex_);
    if (adminPending_.Confirm(frame)) {
        adminTimer_->Stop();
        return true;
    }
    return false;
}

void PeriphBoardManagementService::OnSoundMessage(const uint8_t* payload) {
    SoundMessageModel sound;
    sound.msg->value = payload[4];
    connection_.Publish(Topic(TOPIC_SOUND_MESSAGE), JsonText(sound).c_str(), 0);
    Log("[I] PeriphBoard rx SoundMessage: %d", payload[4]);
}

void PeriphBoardManagementService::OnScriptSignal(const uint8_t* payload) {
    const uint8_t signal = payload[4];
    const uint16_t address = GetLe16(payload + 5);
    const uint8_t origin = payload[7];
    const int32_t argument = static_cast<int32_t>(GetLe32(payload + 8));
    Log("[I] PeriphBoard rx ScriptSignal. adr:%u, sig:%u, org:%u, arg:%u",
        static_cast<unsigned>(address), static_cast<unsigned>(signal),
        static_cast<unsigned>(origin), static_cast<unsigned>(argument));
    const int relay = BoardOutputs::GetOutputRelayNumber(address);
    const bool fromInput =
        origin >= SCRIPT_ORIGIN_INPUT_FIRST && origin <= SCRIPT_ORIGIN_INPUT_LAST;
    switch (signal) {
        case SCRIPT_SIGNAL_EXIT_BUTTON_OPEN:
            Log("[N] %s: relay: %d", "Open door by exit button", relay);
            Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_EXIT_BUTTON_OPENED, relay,
                "Open door by exit button");
            break;
        case SCRIPT_SIGNAL_PASS_COMPLETED:
            Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_PASS_COMPLETED, relay, "Pass was completed");
            break;
        case SCRIPT_SIGNAL_EXIT_BUTTON_PRESSED:
            if (fromInput) {
                Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_EXIT_BUTTON_PRESSED,
                    InputNameOfOrigin(origin), "Exit button pressed");
                Log("[N] %s:%s", InputNameOfOrigin(origin), "Exit button pressed");
            }
            break;
        case SCRIPT_SIGNAL_EXIT_BUTTON_RELEASED:
            if (fromInput) {
                Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_EXIT_BUTTON_RELEASED,
                    InputNameOfOrigin(origin), "Exit button released");
            }
            break;
        case SCRIPT_SIGNAL_DOOR_LEFT_OPEN:
            Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_DOOR_LEFT_OPEN, relay, "Door was left open");
            break;
        case SCRIPT_SIGNAL_DOOR_UNLOCKED:
        case SCRIPT_SIGNAL_DOOR_CLOSED:
        case SCRIPT_SIGNAL_DOOR_CLOSED_TOO:
            // Door unlocked and closed belong to the keypad display.
            ShowDoorSignal(signal, address, origin, argument);
            return;
        default:
            break;
    }
    ScriptSignalModel model(signal, address, origin);
    connection_.Publish(Topic(TOPIC_CONTROLS_SCRIPT_SIGNAL), JsonText(model).c_str(), 1);
}

void PeriphBoardManagementService::OnBoardLost() {
    RequestReboot(connection_, REBOOT_SOURCE_NO_BOARD, this, "");
}

// ---- frames with confirmation ------------------------------------------------------------------

void PeriphBoardManagementService::SendConfirmedLocked(Confirmed& kind, uint8_t command) {
    PutMilisecondsStamp(kind.frame);
    kind.pending.Set(kind.frame, kind.length);
    board_.SendFrame(command, kind.frame, kind.length);
}

void PeriphBoardManagementService::OnScriptRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RetryScriptCommand();
}

void PeriphBoardManagementService::OnClearRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RetryClear();
}

void PeriphBoardManagementService::OnHardResetRetryTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RetryHardReset();
}

void PeriphBoardManagementService::RetryScriptCommand() {
    Guard lock(stateMutex_);
    if (!script_.pending.IsPending()) {
        return;
    }
    script_.timer->Start();
    SendConfirmedLocked(script_, kZorScriptCommand);
    Log("[I] PeriphBoard tx ScriptCommand c:%d, a:%d", script_.frame[kScriptCommandOffset],
        static_cast<int16_t>(GetLe16(script_.frame + kScriptIndexOffset)));
}

void PeriphBoardManagementService::RetryClear() {
    Guard lock(stateMutex_);
    if (!clear_.pending.IsPending()) {
        return;
    }
    clear_.timer->Start();
    SendConfirmedLocked(clear_, kZorClearDeviceData);
    Log("[I] PeriphBoard tx ClearDevice (area:%d)", clear_.frame[kClearAreaOffset]);
}

void PeriphBoardManagementService::RetryHardReset() {
    Guard lock(stateMutex_);
    if (!hardReset_.pending.IsPending()) {
        return;
    }
    hardReset_.timer->Start();
    SendConfirmedLocked(hardReset_, kZorHardReset);
    Log("[I] PeriphBoard tx DeviceHardReset (dev:%08X)", GetLe32(hardReset_.frame + 4));
}

void PeriphBoardManagementService::SendClearDevice(uint8_t area) {
    Guard lock(stateMutex_);
    clear_.timer->Stop();
    clear_.timer->Start();
    memset(clear_.frame, 0, sizeof clear_.frame);
    clear_.frame[kClearAreaOffset] = area;
    clear_.length = kClearFrameSize;
    SendConfirmedLocked(clear_, kZorClearDeviceData);
    Log("[I] PeriphBoard tx ClearDevice (area:%d)", area);
}

bool PeriphBoardManagementService::IsClearConfirmed() {
    Guard lock(stateMutex_);
    return !clear_.pending.IsPending();
}

void PeriphBoardManagementService::SendDeviceHardReset(uint32_t deviceId) {
    Guard lock(stateMutex_);
    // A pending script command is no longer repeated.
    script_.timer->Stop();
    script_.pending.Clear();
    hardReset_.timer->Start();
    memset(hardReset_.frame, 0, sizeof hardReset_.frame);
    SetLe32(hardReset_.frame + 4, deviceId);
    hardReset_.length = 8;
    SendConfirmedLocked(hardReset_, kZorHardReset);
    Log("[I] PeriphBoard tx DeviceHardReset (dev:%08X)", deviceId);
}

bool PeriphBoardManagementService::IsHardResetConfirmed() {
    Guard lock(stateMutex_);
    return !hardReset_.pending.IsPending();
}

// ---- broker ------------------------------------------------------------------------------------

void PeriphBoardManagementService::OnConnected() {
    {
        Guard lock(stateMutex_);
        republish_ = true;
    }
    PublishDeviceEvent(DEVICE_EVENT_MODES);
    PublishSipRegistration();
}

int PeriphBoardManagementService::OnMessage(const char* topic, const char* payload, int length) {
    auto is = [topic](TopicId id) { return strcmp(topic, Topic(id)) == 0; };
    const bool modesHold = (GetModeFlags() & (Rules::kEmergency | Rules::kCustom)) != 0;
    if (is(TOPIC_EVENTS_MOTION_STATE)) {
        ShowMotion(payload, length);
    } else if (is(TOPIC_DEVICE_INFO_REFRESH)) {
        TakeDeviceInfoRequest(payload, length);
    } else if (is(TOPIC_DEVICE_DI_REFRESH)) {
        PublishInputs(static_cast<uint16_t>([this] {
            Guard lock(stateMutex_);
            return lastInputs_;
        }()));
    } else if (is(TOPIC_DEVICE_DO_REFRESH)) {
        PublishOutputs(static_cast<uint16_t>([this] {
            Guard lock(stateMutex_);
            return lastOutputs_;
        }()));
    } else if (is(TOPIC_DEVICE_CLEAR)) {
        TakeClearRequest(payload, length);
    } else if (is(TOPIC_DEVICE_HARDRESET)) {
        TakeHardResetRequest(payload, length);
    } else if (is(TOPIC_CONTROLS_INFRARED)) {
        TakeInfrared(payload, length);
    } else if (is(TOPIC_SETTINGS_QVNEVENTS204_SET)) {
        TakeDoorOpenTime(payload, length);
    } else if (is(TOPIC_EVENTS_CALL)) {
        if (!modesHold) {
            TakeCallEvent(payload, length);
        }
    } else if (is(TOPIC_EVENTS_ACCESS)) {
        if (!modesHold) {
            ShowAccess(payload, length);
        }
    } else if (is(TOPIC_DEVICE_DO_SET) || is(TOPIC_FACTORYID_READ) || is(TOPIC_IMAGE_UPLOAD)) {
        // Taken by the door controller, the factory identity provisioning and the display
        // picture transfer.
    } else if (is(TOPIC_EVENTS_SIP)) {
        TakeSipEvent(payload, length);
    } else {
        return 0;
    }
    return 1;
}

void PeriphBoardManagementService::AnnounceModes() {
    PublishDeviceEvent(DEVICE_EVENT_MODES);
}

void PeriphBoardManagementService::PublishDeviceEvent(int event) {
    DeviceEventModel model(GetModeFlags(), event, "");
    connection_.Publish(Topic(TOPIC_EVENTS_DEVICE), JsonText(model).c_str(), 1);
}

void PeriphBoardManagementService::PublishInputs(uint16_t inputs) {
    InputsStateList list;
    list.SetBits(inputs);
    char text[512];
    list.ToJsonString(text, sizeof text);
    connection_.Publish(Topic(TOPIC_DEVICE_DI_GET), text, 0);
}

void PeriphBoardManagementService::PublishOutputs(uint16_t outputs) {
    RelaysStateList list;
    list.SetBits(outputs);
    char text[512];
    list.ToJsonString(text, sizeof text);
    connection_.Publish(Topic(TOPIC_DEVICE_DO_GET), text, 0);
}

void PeriphBoardManagementService::PublishFacePause(bool paused) {
    FaceDetectionPauseModel model(paused);
    connection_.Publish(Topic(TOPIC_CONTROLS_FACEDETECTION), JsonText(model).c_str(), 1);
}

void PeriphBoardManagementService::PublishSipRegistration() {
    int state;
    int type;
    int reason;
    {
        Guard lock(stateMutex_);
        state = sipState_;
        type = sipType_;
        reason = sipReason_;
    }
    SipEventModel model(state, "", "", type, reason, 0);
    connection_.Publish(Topic(TOPIC_EVENTS_SIP_REGISTRATION), JsonText(model).c_str(), 1);
}

void PeriphBoardManagementService::TakeSipEvent(const char* payload, int length) {
    SipEventModel event;
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    const int state = event.state->value;
    const int type = event.type->value;
    const int reason = event.reason->value;
    const char* account = type == SIP_ACCOUNT_FIRST ? "1" : "2";
    const bool knownAccount = type == SIP_ACCOUNT_FIRST || type == SIP_ACCOUNT_SECOND;
    if (state == SIP_EVENT_FAILED && reason == END_REASON_UNREGISTERING) {
        Guard lock(stateMutex_);
        sipState_ = SIP_EVENT_UNREGISTERED;
        sipReason_ = END_REASON_UNREGISTERING;
    } else if (state == SIP_EVENT_FAILED) {
        if (!knownAccount) {
            return;
        }
        // The SIP status of each registration failure, in the order of the reasons.
        static const char* const kCodes[] = {"403", "404", "408", "500", "0"};
        const bool coded =
            reason >= END_REASON_REGISTER_FORBIDDEN && reason <= END_REASON_REGISTER_UNKNOWN;
        const std::string code =
            coded ? std::string(":") + kCodes[reason - END_REASON_REGISTER_FORBIDDEN] : "";
        Log("[H] EVENT:%d:%s%s:%s", HISTORY_EVENT_SIP_REGISTER_FAILED, account, code.c_str(),
            "Register SIP server failed");
        Guard lock(stateMutex_);
        sipState_ = state;
        sipType_ = type;
        sipReason_ = reason;
    } else if (state == SIP_EVENT_REGISTERED) {
        if (!knownAccount) {
            return;
        }
        Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_SIP_REGISTERED, account,
            "Successfully registered at SIP server");
        Guard lock(stateMutex_);
        sipState_ = state;
        sipType_ = type;
        sipReason_ = reason;
    } else {
        return;
    }
    PublishSipRegistration();
}

void PeriphBoardManagementService::TakeCallEvent(const char* payload, int length) {
    CallEventModel event;
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    ShowCallState(payload, length);
    Guard lock(stateMutex_);
    callState_ = event.state->value;
}

void PeriphBoardManagementService::TakeInfrared(const char* payload, int length) {
    InfraredControlModel model;
    if (!model.FromJsonString(payload, length)) {
        return;
    }
    {
        Guard lock(stateMutex_);
        infraredNight_ = model.mode->value == 1;
    }
    const int brightness = model.brightness->value;
    ShowDisplayText(
        "", 0, 0, 0, 0, 0,
        static_cast<uint8_t>(brightness >= 2 && brightness <= kMaxBrightness ? brightness : 1));
}

uint16_t PeriphBoardManagementService::GetRelayLevels() {
    Guard lock(stateMutex_);
    return lastOutputs_;
}

void PeriphBoardManagementService::SendRelayLevels(uint16_t levels, uint16_t changed) {
    uint8_t frame[8] = {};
    PutMilisecondsStamp(frame);
    SetLe16(frame + kRelayBitsOffset, levels);
    SetLe16(frame + kRelayMaskOffset, changed);
    board_.SendFrame(kZorRelayOutputs, frame, sizeof frame);
}

void PeriphBoardManagementService::EndScriptRepeats() {
    script_.timer->Stop();
}

void PeriphBoardManagementService::SendScriptCommand(uint8_t cmd, int index, int src) {
    Guard lock(stateMutex_);
    script_.timer->Start();
    memset(script_.frame, 0, sizeof script_.frame);
    script_.frame[kScriptCommandOffset] = cmd;
    SetLe16(script_.frame + kScriptIndexOffset, static_cast<uint16_t>(index));
    SetLe32(script_.frame + kScriptSourceOffset, static_cast<uint32_t>(src));
    script_.length = kScriptFrameSize;
    SendConfirmedLocked(script_, kZorScriptCommand);
    Log("[I] PeriphBoard tx ScriptCommand c:%d, a:%d", script_.frame[kScriptCommandOffset], index);
}

void PeriphBoardManagementService::TakeClearRequest(const char* payload, int length) {
    ClearDeviceModel request;
    if (!request.FromJsonString(payload, length) || !request.Validate()) {
        Log("[E] ClearDevice error");
        return;
    }
    const int origin = request.whichIsInterface->value;
    switch (request.area->value) {
        case CLEAR_AREA_FACTORY_RESET:
            RequestFactoryReset(connection_, request.ignoredMembers->value, this, origin,
                                request.whoIsUser->value);
            break;
        case CLEAR_AREA_NFC_SECURE:
            Log("[I] SL3 data has been deleted from the device. Username:%s, From:%s",
                request.whoIsUser->value, ChangeOriginNames::Get(origin));
            SendClearDevice(CLEAR_AREA_NFC_SECURE);
            break;
        case CLEAR_AREA_BOARD_SETTINGS:
            SendClearDevice(CLEAR_AREA_BOARD_SETTINGS);
            break;
        default:
            Log("[E] ClearDevice area error");
            break;
    }
}

void PeriphBoardManagementService::TakeHardResetRequest(const char* payload, int length) {
    HardResetRequestModel request;
    if (!request.FromJsonString(payload, length) || !request.Validate()) {
        Log("[E] DeviceHardReset error");
        return;
    }
    const uint32_t deviceId = request.deviceId->value;
    switch (deviceId & kDeviceClassMask) {
        case kBoardDeviceClass:
        case kKeypadDeviceClass:
            SendDeviceHardReset(deviceId);
            break;
        case kLineDeviceClass:
            if (calls_ != nullptr &&
                (calls_->GetCallState() == CallProcessingService::kLineRinging ||
                 calls_->GetCallState() == CallProcessingService::kLineTalking)) {
                calls_->EndCall(kEndReasonReboot);
            }
            RequestReboot(connection_, static_cast<int>(request.whichIsInterface->value), this,
                          request.whoIsUser->value);
            break;
        default:
            Log("[E] DeviceHardReset deviceId error");
            break;
    }
}

void PeriphBoardManagementService::TakeDoorOpenTime(const char* payload, int length) {
    DoorOpenTimeModel request;
    FieldRefusal::Clear();
    if (!request.FromJsonString(payload, length) || !request.Validate()) {
        LogSettingsRefused(Topic(TOPIC_SETTINGS_QVNEVENTS204_SET));
        return;
    }
    const int seconds = request.seconds->value;
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        DeviceIoBlock& io = settings_.Record().device_io;
        struct Script {
            char* text;
            const char* name;
        };
        const Script scripts[] = {
            {io.out0, "Out0Scripts"}, {io.out1, "Out1Scripts"}, {io.out2, "Out2Scripts"}};
        for (const Script& script : scripts) {
            std::string replaced;
            switch (ReplaceDoorOpenTime(script.text, sizeof io.out0, seconds, replaced)) {
                case ScriptTimeResult::Replaced:
                    memset(script.text, 0, sizeof io.out0);
                    memcpy(script.text, replaced.data(), replaced.size());
                    Log("[I] ReplaceQvnEvents204Time. %s. replace time to %d", script.name,
                        seconds * 1000);
                    changed = true;
                    break;
                case ScriptTimeResult::NoPrefix:
                    Log("[E] ReplaceQvnEvents204Time. no prefix");
                    break;
                case ScriptTimeResult::NoNumber:
                    Log("[E] ReplaceQvnEvents204Time. no number");
                    break;
                case ScriptTimeResult::BadTime:
                    Log("[E] ReplaceQvnEvents204Time. error in time");
                    break;
                default:
                    break;
            }
        }
        if (changed) {
            settings_.Store();
        }
    }
    if (changed) {
        settings_.PublishAllIfConnected(false);
    }
}
