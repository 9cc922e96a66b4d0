/*
 * Turns a settings record into the L2TP client's files, launches and stops its daemons, and adds
 * the host route over which the tunnel's own packets travel. StartVpn vets the text fields and
 * then has WriteVpnConfig fill the folder, since the daemon is launched with the path of a file
 * written there. Nothing is kept in memory between calls: StopVpn learns from the pid files
 * whether the daemons are gone. SaveVpnRoute and SetupVpnRoute are separate steps, which StartVpn
 * does not call.
 */
#include "sysconfig/VpnClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/system/AtomicFile.h"
#include "common/system/NetworkSettingsHelper.h"
#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "storage/NetworkSettingsRecord.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/ShellCommands.h"
#include "sysconfig/SysconfigClock.h"

namespace {

constexpr const char* kConfigFolder = "/var/run/xl2tpd/";
constexpr const char* kDaemonConfig = "/var/run/xl2tpd/xl2tpd.conf";
constexpr const char* kOptions = "/var/run/xl2tpd/options.l2tpd";
constexpr const char* kSecrets = "/var/run/xl2tpd/chap-secrets";
constexpr const char* kRouteFile = "/var/run/vpnroute";
constexpr const char* kDaemonPid = "/var/run/xl2tpd.pid";
constexpr const char* kPppPid = "/var/run/ppp0.pid";
constexpr size_t kTextBuffer = 1024;

// Record fields are fixed arrays that may be full to the last byte, so the length is bounded by
// the array and not by a terminator.
std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// A field that ends inside its buffer and holds no line break: anything else would add lines to
// the daemon's files.
bool IsSafeField(const char* field, size_t size) {
    // strnlen gives the array size when there is no terminator, so "length < size" below is the
    // test that the field ends inside its buffer.
    size_t length = strnlen(field, size);
    return length < size && memchr(field, '\r', length) == nullptr &&
           memchr(field, '\n', length) == nullptr;
}

// A chap-secrets field: as it is when plain, else in double quotes with '"' and '\' escaped.
std::string SecretsField(const std::string& text) {
    // Blanks, quotes, a backslash or '#' would split or cut the field for pppd. For example, a"b
    // becomes "a\"b" with its outer quotes.
    if (text.find_first_of(" \t\"\\#") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool WriteTextFile(const char* devicePath, const std::string& text, unsigned mode) {
    // Replaced whole beside its path, so a link planted there is replaced, never written through.
    if (ReplaceFileAtomically(devicePath, text.data(), text.size(), static_cast<mode_t>(mode))) {
        return true;
    }
    Log("[E] WriteTextFile '%s', error", devicePath);
    return false;
}

bool StopVpn(const NetworkSettingsRecord& working, const VpnStopTimings& timings) {
    RunShellCommand({"killall", "Xl2tpd"});
    RunShellCommand({"killall", "pppd"});
    // Both kills have been sent by now. With the VPN off and no pid file there is nothing to wait
    // for, so the delays below are skipped.
    if (!working.vpnEnabled && !SystemHelper::FileExists(kDaemonPid)) {
        return false;
    }
    Clock().SleepMs(timings.settleMs);
    // A pid file that outlives the settling time counts as a daemon that ignored the first signal.
    // A process killed with -9 cannot clean up, so its file is removed here.
    if (SystemHelper::FileExists(kDaemonPid)) {
        RunShellCommand({"killall", "-9", "Xl2tpd"});
        RunShellCommand({"rm", kDaemonPid});
    }
    uint32_t start = Clock().NowMs();
    while (SystemHelper::FileExists(kPppPid)) {
        // The unsigned difference survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 it is 32
        // ms. With the default timings the limit is passed after about ten polls.
        if (static_cast<uint32_t>(Clock().NowMs() - start) > timings.pppLimitMs) {
            return true;
        }
        Clock().SleepMs(timings.pollMs);
    }
    return false;
}

void SaveVpnRoute(const NetworkSettingsRecord& working) {
    // Removed before the check, so that switching the VPN off leaves no old server address behind.
    unlink(DevicePath(kRouteFile).c_str());
    if (working.vpnEnabled) {
        WriteTextFile(kRouteFile, FieldText(working.serverAddress, sizeof working.serverAddress),
                      0644);
    }
}

void SetupVpnRoute(const NetworkSettingsRecord& working) {
    if (!working.vpnEnabled) {
        return;
    }
    std::string gateway = FieldText(working.gateway, sizeof working.gateway);
    if (working.dhcpEnabled) {
        NetworkStatusBlock status{};
        NetworkSettingsHelper::GetDefaultGateway(status);
        std::string current = FieldText(status.gateway, sizeof status.gateway);
        // The live gateway replaces the stored one only when it is a usable address; otherwise the
        // stored gateway stays in force.
        if (current.size() <= 32 && DottedQuadCheck(current.c_str()) && current != "0.0.0.0") {
            gateway = current;
        }
    }
    std::string server = FieldText(working.serverAddress, sizeof working.serverAddress);
    std::string line;
    // A server given by host name fails the check and gets no route.
    if (!DottedQuadCheck(server.c_str()) || !DottedQuadCheck(gateway.c_str()) ||
        !FormatWithin(line, 255, "route add -host %s gw %s dev eth0", server.c_str(),
                      gateway.c_str())) {
        return;
    }
    Log("[C] Setup vpn route: `%s`...", line.c_str());
    RunShellCommand({"route", "add", "-host", server, "gw", gateway, "dev", "eth0"});
}

bool WriteVpnConfig(const NetworkSettingsRecord& working) {
    std::string server = FieldText(working.serverAddress, sizeof working.serverAddress);
    std::string user = FieldText(working.user, sizeof working.user);
    std::string password = FieldText(working.password, sizeof working.password);
    std::string daemonConfig;
    std::string options;
    std::string secrets;
    // All three texts are formatted before the disk is touched, so one that does not fit leaves
    // the files of an earlier start as they were.
    if (!FormatWithin(daemonConfig, kTextBuffer,
                      "[global]\nauth file = /var/run/xl2tpd/chap-secrets\n\n[lac client]\n"
                      "lns = %s\nredial = yes\nredial timeout = 15\nrequire authentication = no\n"
                      "name = %s\npppoptfile = /var/run/xl2tpd/options.l2tpd\nautodial = yes",
                      server.c_str(), user.c_str()) ||
        !FormatWithin(options, kTextBuffer,
                      "noauth\ndefaultroute\nreplacedefaultroute\nlcp-echo-interval %u\n"
                      "lcp-echo-failure %u\nusepeerdns%s",
                      static_cast<unsigned>(working.lcpEchoInterval),
                      static_cast<unsigned>(working.lcpEchoFailure),
                      working.mppeEnabled ? "\nrequire-mppe-128" : "") ||
        !FormatWithin(secrets, kTextBuffer, "%s * %s *", SecretsField(user).c_str(),
                      SecretsField(password).c_str())) {
        return false;
    }
    std::string folder = DevicePath(kConfigFolder);
    // A folder left by an earlier start is fine, but mkdir does not change its mode; the chmod
    // below does.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // The folder holds the password: nobody else may list or open it.
    chmod(folder.c_str(), 0700);
    return WriteTextFile(kDaemonConfig, daemonConfig) && WriteTextFile(kOptions, options) &&
           WriteTextFile(kSecrets, secrets);
}

bool StartVpn(const NetworkSettingsRecord& working) {
    if (!working.vpnEnabled) {
        return true;
    }
    if (!IsSafeField(working.user, sizeof working.user) ||
        !IsSafeField(working.password, sizeof working.password) ||
        !IsSafeField(working.serverAddress, sizeof working.serverAddress)) {
        Log("[E] StartVpn. Invalid user, password or server text");
        return false;
    }
    if (!WriteVpnConfig(working)) {
        return false;
    }
    // "-D" keeps the daemon from detaching itself. Success here does not mean that the tunnel is
    // up.
    if (!StartShellCommand({"/usr/bin/Xl2tpd", "-D", "-c", kDaemonConfig})) {
        Log("[E] Couldn't start xl2tpd!");
        return false;
    }
    return true;
}
