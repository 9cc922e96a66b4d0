/*
 * Turns a LAN section, or the stored record at start, into the state of the running system. OnLan
 * puts an accepted section into the store and hands a copy to ApplyNetworkSettings, which compares
 * it with the record applied last to choose between a full LAN set-up and a firewall pass alone.
 * ApplyLan takes routes, VLANs, VPN and eth0 down, rewrites the files and builds them up again.
 * The working copy's mutex is taken before the store's lock, and the retry timer shares that
 * working copy.
 */
#include "sysconfig/NetworkSettingsHandler.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/MqttConnection.h"
#include "common/system/AtomicFile.h"
#include "common/system/DeviceData.h"
#include "common/system/NetworkSettingsHelper.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "startup/StartupOperations.h"
#include "storage/NetworkSettingsStorage.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/AppliedAnswers.h"
#include "sysconfig/Firewall.h"
#include "sysconfig/InterfaceCommands.h"
#include "sysconfig/NetworkApply.h"
#include "sysconfig/RouteListHandler.h"
#include "sysconfig/ShellCommands.h"
#include "sysconfig/VLanListHandler.h"
#include "sysconfig/VpnClient.h"

namespace {

constexpr const char* kEth = "eth0";
constexpr const char* kNoMac = "00:00:00:00:00:02";
// A single poll that is not up starts the count at 0 again. With the default pause of 200 us, five
// good polls span at least 0.8 ms.
constexpr int kLinkUpPolls = 5;

using Clock = std::chrono::steady_clock;

// Compares raw bytes from begin up to, but not including, end. Bytes behind a text's terminator
// count too, so records that read the same can differ; the LAN is then set up once more.
bool RangeDiffers(const NetworkSettingsRecord& a, const NetworkSettingsRecord& b, size_t begin,
                  size_t end) {
    return memcmp(reinterpret_cast<const uint8_t*>(&a) + begin,
                  reinterpret_cast<const uint8_t*>(&b) + begin, end - begin) != 0;
}

std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

NetworkSettingsHandler::NetworkSettingsHandler(MqttConnection& connection, SettingsStorage&,
                                               NetworkSettingsStorage& store, const LanWaits& waits)
    : connection_(connection), store_(store), waits_(waits) {
    routes_ = std::make_unique<RouteListHandler>(connection_);
    vlans_ = std::make_unique<VLanListHandler>(connection_, routes_.get());
    topics_.insert(Topic(TOPIC_SETTINGS_LAN_GET));
    topics_.insert(Topic(TOPIC_CONTROLS_SYSTEM_RESTART));
    apply_ = std::make_unique<NetworkApply>(store_);
    // Registered last, because OnMessage uses the members made above.
    connection_.AddHandler(this);
}

NetworkSettingsHandler::~NetworkSettingsHandler() {
    // Deregistered before the members that OnMessage uses are destroyed; vlans_ goes before
    // routes_, whose pointer it was given.
    connection_.RemoveHandler(this);
    apply_.reset();
    vlans_.reset();
    routes_.reset();
}

int NetworkSettingsHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (payload == nullptr || length < 0) {
        return 0;
    }
    if (StrEqual(topic, Topic(TOPIC_SETTINGS_LAN_GET), -1)) {
        OnLan(payload, length);
        return 1;
    }
    if (StrEqual(topic, Topic(TOPIC_CONTROLS_SYSTEM_RESTART), -1)) {
        OnRestart(payload);
    }
    return 0;
}

void NetworkSettingsHandler::OnLan(const char* payload, int length) {
    NetworkSettingsModel received;
    if (!received.FromJsonString(payload, length) || !received.Validate()) {
        return;
    }
    NetworkSettingsRecord record;
    bool again = false;
    {
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        NetworkSettingsModel current(&store_.Record());
        if (current.Equals(&received)) {
            // The same section again: an interface file that could not be written is tried again.
            if (interfaceWord_.load() == AppliedWord::kApplied) {
                // Sent again for a change: it is in effect already.
                AnswerApplied(connection_, Topic(TOPIC_SETTINGS_LAN_GET), AppliedWord::kApplied);
                return;
            }
            again = true;
        } else if (!received.CloneTo(&store_.Record())) {
            return;
        }
        // Copied so that the store's lock can be released: the apply takes the working copy's
        // mutex first and the store's lock inside it, and holding the store's lock here would
        // reverse that order.
        record = store_.Record();
    }
    // False means ApplyLan did not run, so nothing was answered yet. The word sent is that of the
    // last interface write, so an earlier failure is reported again.
    if (!ApplyNetworkSettings(record, again)) {
        AnswerApplied(connection_, Topic(TOPIC_SETTINGS_LAN_GET), interfaceWord_.load());
    }
}

void NetworkSettingsHandler::OnRestart(const char* payload) {
    if (!TextEqualsInt(payload, 1)) {
        return;
    }
    vlans_->RemoveAllVlans();
    vlans_->SetActive(false);
    // Deleted while still active: an inactive handler runs no route command, so clearing the flag
    // first would leave the routes in the kernel.
    routes_->DeleteAllRoutes();
    routes_->SetActive(false);
    DownInterface(kEth);
}

void NetworkSettingsHandler::EnableFirewall() {
    NetworkSettingsRecord record;
    {
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        record = store_.Record();
    }
    ApplyNetworkSettings(record);
}

bool NetworkSettingsHandler::ApplyNetworkSettings(const NetworkSettingsRecord& record, bool again) {
    // Stopped before the mutex is taken, as the retry's callback takes the same one.
    apply_->StopChangeIpRetry();
    std::lock_guard<std::mutex> guard(apply_->Lock());
    NetworkSettingsRecord& working = apply_->Working();
    working = record;
    bool lanChanged;
    {
        std::lock_guard<std::recursive_mutex> storeGuard(store_.Lock());
        const NetworkSettingsRecord& applied = store_.GetApplied();
        lanChanged = again ||
                     RangeDiffers(working, applied, NetworkRecordRange::kVpnBegin,
                                  NetworkRecordRange::kVpnEnd) ||
                     RangeDiffers(working, applied, NetworkRecordRange::kDnsBegin,
                                  NetworkRecordRange::kDnsEnd) ||
                     RangeDiffers(working, applied, NetworkRecordRange::kInterfaceBegin,
                                  NetworkRecordRange::kInterfaceEnd);
    }
    FlushFirewall();
    if (lanChanged) {
        ApplyLan();
    }
    if (working.firewallEnabled) {
        // The policy turns to DROP only once the white list is in; without the list it would shut
        // out the listed hosts too.
        if (ApplyWhiteList(working)) {
            RunShellCommand({"iptables", "-P", "INPUT", "DROP"});
        } else {
            Log("[E] EnableFirewall:: drop. Can not set white ip list");
        }
    }
    std::lock_guard<std::recursive_mutex> storeGuard(store_.Lock());
    // Marked also when the interface file was not written: interfaceWord_ keeps that failure, and
    // the same section sent again then comes in with again set.
    store_.MarkApplied();
    return lanChanged;
}

// Needs Apply().Lock() held, since it reads and changes the working copy. By default the waits
// alone can take 10 s for the address and twice 30 s for the link, 70 s in all, and a retry
// callback is held up meanwhile.
bool NetworkSettingsHandler::ApplyLan() {
    NetworkSettingsRecord& working = apply_->Working();
    vlans_->RemoveAllVlans();
    vlans_->SetActive(false);
    routes_->DeleteAllRoutes();
    routes_->SetActive(false);
    StopVpn(working);
    unlink(DevicePath("/var/run/vpnroute").c_str());
    bool dns = WriteResolvConf(working);
    if (!dns) {
        Log("[E] Couldn't setup dns");
    }
    char mac[64] = {};
    MakeEthernetMac(mac, sizeof mac);
    DownInterface(kEth);
    // Cleared because WriteInterface may fail without a system call setting errno, and
    // FailedWriteWord would then be given an older error.
    errno = 0;
    interfaceWord_ = WriteInterface(kEth, InterfaceConfigOf(working), mac) ? AppliedWord::kApplied
                                                                           : FailedWriteWord(errno);
    // Said once the file is written: bringing the link up may take long.
    AnswerApplied(connection_, Topic(TOPIC_SETTINGS_LAN_GET), interfaceWord_.load());
    std::string up;
    if (FormatWithin(up, 63, "/usr/sbin/ifplugd -i %s -u1 -d1 -t1 -l -a -q -m ethtool", kEth)) {
        Log("[C] Up interface: `%s`...", up.c_str());
        RunShellCommand({"/usr/sbin/ifplugd", "-i", kEth, "-u1", "-d1", "-t1", "-l", "-a", "-q",
                         "-m", "ethtool"});
    }
    if (working.vpnEnabled) {
        bool addressPending = false;
        if (working.dhcpEnabled) {
            std::string configured = FieldText(working.ip, sizeof working.ip);
            auto start = Clock::now();
            bool changed = false;
            // The address is looked at before the time, so even a limit of 0 gives one check. A
            // lease equal to the configured address counts as no change and runs to the limit.
            while (!(changed = IsAddressChanged(configured.c_str())) &&
                   ElapsedMs(start) < static_cast<long>(waits_.addressLimitMs)) {
                std::this_thread::sleep_for(std::chrono::microseconds(waits_.pollUs));
            }
            if (changed) {
                Log("[I] Change ip. Waiting time: %d ms", static_cast<int>(ElapsedMs(start)));
            } else {
                Log("[E] Ip no changed. Canceled by timeout");
                addressPending = true;
            }
        }
        WaitLinkUp();
        if (ConvertL2tpNs(working)) {
            SaveVpnRoute(working);
            SetupVpnRoute(working);
            StartVpn(working);
        } else {
            if (addressPending) {
                apply_->StartChangeIpRetry();
            }
            Log("[E] Vpn route not set");
        }
    }
    WaitLinkUp();
    // Active before the walk, or no route command would run. VLANs come before routes because a
    // route may name an interface such as eth0.20, which has to exist first.
    vlans_->SetActive(true);
    vlans_->SetupAllVlans();
    routes_->SetActive(true);
    routes_->AddAllRoutes();
    return dns;
}

bool NetworkSettingsHandler::WriteResolvConf(const NetworkSettingsRecord& record) {
    std::string primary = FieldText(record.primaryDNS, sizeof record.primaryDNS);
    std::string secondary = FieldText(record.secondaryDNS, sizeof record.secondaryDNS);
    std::string text = "nameserver " + primary + "\nnameserver " + secondary;
    // Replaced whole: never written through a link standing at the path.
    return ReplaceFileAtomically("/var/run/resolv.conf", text.data(), text.size(), 0644);
}

void NetworkSettingsHandler::MakeEthernetMac(char* text, size_t size) {
    uint8_t data[kDeviceDataSize] = {};
    // The sticky wait: a stop request ends it for good, also when it comes before.
    if (!WaitDeviceDataUnlessStopped(data) ||
        !NetworkSettingsHelper::FormatMac(data + DeviceDataField::kMac, text, size)) {
        // Reached both when a stop ended the wait and when no MAC could be made of the data, so
        // the text is filled either way.
        snprintf(text, size, "%s", kNoMac);
    }
    Log("[I] MakeEthernetMac: `%s`", text);
}

bool NetworkSettingsHandler::WaitLinkUp() {
    auto start = Clock::now();
    int upPolls = 0;
    while (ElapsedMs(start) < static_cast<long>(waits_.linkLimitMs)) {
        NetworkStatusBlock status{};
        status.linkState = NetworkSettingsHelper::kLinkDown;
        NetworkSettingsHelper::GetLinkState(status);
        // Up four times, down once, then up five times returns true on the tenth poll.
        upPolls = status.linkState == NetworkSettingsHelper::kLinkRunning ? upPolls + 1 : 0;
        if (upPolls >= kLinkUpPolls) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(waits_.pollUs));
    }
    return false;
}

bool NetworkSettingsHandler::IsAddressChanged(const char* configured) {
    NetworkStatusBlock status{};
    NetworkSettingsHelper::GetInterfaceAddresses(status);
    std::string current = FieldText(status.ip, sizeof status.ip);
    return DottedQuadCheck(current.c_str()) && current != "0.0.0.0" && current != configured;
}
