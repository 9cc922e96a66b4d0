// The board service's identity and device information: the identity asked of the board until it
// reports, the report kept and written to the device data, the status text and the "device/info"
// answer.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/runtime/Timer.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/BoardServiceTexts.h"
#include "intercom/board/DeviceInfoModel.h"
#include "intercom/board/PanelStatusRules.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/periph/UartModule.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/DevicePath.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace Rules = PanelStatusRules;
using BoardServiceTexts::Text;

namespace {

using Guard = std::lock_guard<std::mutex>;

// GetStatusText counts the certificates as present only when all three files exist, so a single
// missing one turns the answer to false.
constexpr const char* kCertificates[] = {"/storage0/certs/mqtt/cafile.pem",
                                         "/storage0/certs/mqtt/certfile.pem",
                                         "/storage0/certs/mqtt/keyfile.pem"};

// Writing "3" asks the Linux kernel to drop the page cache together with cached directory entries
// and inodes. The result is true only if that single byte was accepted; the caller ignores it, so
// a failure does not hold back the device information.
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

// Only arms the timer: the first request leaves from the timer's callback, not from this call.
void PeriphBoardManagementService::Start() {
    Log("[I] PeriphBoardManagementService::Start");
    identityRequestTimer_->Start();
}

void PeriphBoardManagementService::OnIdentityRequestTimer(void* service) {
    static_cast<PeriphBoardManagementService*>(service)->RequestIdentity();
}

void PeriphBoardManagementService::RequestIdentity() {
    // The timer fires once per start, so it is armed again on each request. That keeps the
    // question repeating until OnDeviceIdDataReceived stops it.
    identityRequestTimer_->Start();
    // The request has the full size of an identity record and is zero except for the stamp.
    uint8_t request[kIdentitySize] = {};
    PutMilisecondsStamp(request);
    board_.SendFrame(kZorDeviceIdData, request, sizeof request);
    Log("[I] PeriphBoard tx DeviceIdData");
}

// The buffer must hold kIdentitySize bytes. Copying under the lock keeps a caller from seeing half
// of one report and half of the next.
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
    // The payload is const, so the terminator is written into a local copy. The same corrected
    // record then goes to identity_, to the device data and to the log tag.
    uint8_t record[kIdentitySize];
    memcpy(record, payload, kIdentitySize);
    // The board's texts may lack their terminator.
    record[DeviceDataField::kBoardRevisionText + kBoardRevisionTextSize - 1] = '\0';
    {
        // The lock covers only the copy; writing the device data and logging happen after it is
        // released, so CopyIdentity callers do not wait for them.
        Guard lock(identityMutex_);
        memcpy(identity_, record, kIdentitySize);
    }
    SystemHelper::WriteDeviceData(record);
    const char* revision =
        reinterpret_cast<const char*>(record + DeviceDataField::kBoardRevisionText);
    RemoteSyslog::SetHostTag(revision, record + DeviceDataField::kMac);

    char uuid[kUuidTextSize] = {};
    // If the UUID cannot be formatted, both log lines are skipped, but the record has already been
    // kept and written.
    if (FormatUuidText(record + DeviceDataField::kUuid, uuid)) {
        const std::string serial =
            Text(reinterpret_cast<const char*>(record + DeviceDataField::kSerialNumber),
                 kSerialNumberSize);
        Log("[C] DeviceId: %s, sn: %s, model: %08X, fw: %s, hw: %08X", uuid, serial.c_str(),
            kPanelModel, GetFirmwareVersionText(), kPanelHardware);
        // The high byte is the major number and the low byte the minor one: 0x0203 is logged as
        // 2.3.
        const uint16_t firmware = GetLe16(record + DeviceDataField::kBoardFirmware);
        Log("[C] Board model: %08X, fw: %u.%u, hw: %04X",
            GetLe32(record + DeviceDataField::kModelCode), static_cast<unsigned>(firmware >> 8),
            static_cast<unsigned>(static_cast<uint8_t>(firmware)),
            static_cast<unsigned>(GetLe16(record + DeviceDataField::kHardwareRevision)));
    }
    // Provisioning starts once per run; its reader waits for "factoryid/read".
    if (record[DeviceDataField::kNotProvisioned] != 0 && !factoryReaderCreated_.exchange(true)) {
        // exchange returns the earlier value, so this is reached once per run, on the first report
        // with the flag set. A report with the flag clear stops at the first condition and leaves
        // factoryReaderCreated_ untouched.
        Log("[I] PeriphBoard PERIPHBRD_VIRGIN");
    }
}

std::string PeriphBoardManagementService::GetStatusText() {
    // Works on a copy, so identityMutex_ is free again before the file checks. Until the board
    // reports, the flag is the 1 set by the constructor.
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
    // -1 is what gets reported for an entry that GetMemoryInfo leaves unwritten.
    int32_t memory[2] = {-1, -1};
    SystemHelper::GetMemoryInfo(memory);
    const int32_t cpuLoad = SystemHelper::GetCpuLoad();

    NetworkStatusBlock network;
    uint32_t vpnStart;
    {
        // The address lookups run on a copy so that stateMutex_ is not held meanwhile; the receive
        // thread and the timers need it too. Starting from the kept block means a field that a
        // lookup leaves alone retains its earlier value.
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
    // On failure the uptime is set back to zero, whatever the call may have written.
    if (!DateTimeHelper::GetPppdConnectTime(vpnStart, &vpnUptime)) {
        vpnUptime = 0;
    }
    auto text = [](const char* field, size_t size) { return Text(field, size); };
    // The strings made by text() live only until this declaration ends, so their c_str() pointers
    // are valid just while the constructor runs.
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

// The payload is searched as plain text, not parsed, and its length is taken from the argument. An
// empty payload is a simple request. Caches are dropped before the information is built, so the
// memory figures are read afterwards.
void PeriphBoardManagementService::TakeDeviceInfoRequest(const char* payload, int length) {
    if (length > 0 && std::string(payload, static_cast<size_t>(length)).find("dropMemCaches") !=
                          std::string::npos) {
        WriteDropCaches();
    }
    const std::string info = BuildDeviceInfo();
    connection_.Publish(Topic(TOPIC_DEVICE_INFO), info.c_str(), 0);
}
