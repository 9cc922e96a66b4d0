/*
 * Writes interface files and runs the commands that take interfaces down and create or remove
 * VLANs. Command texts are formatted first to enforce length limits and to be logged, while the
 * commands themselves run from separate argument lists. SetupVlanInterface creates the device,
 * writes its file and then starts ifplugd; RemoveVlanInterface goes the other way through
 * DownInterface. Both turn away numbers outside the VLAN range before running anything.
 */
#include "sysconfig/InterfaceCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/system/AtomicFile.h"
#include "common/system/SystemHelper.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/ShellCommands.h"
#include "sysconfig/SysconfigClock.h"

namespace {

constexpr uint32_t kAfterReleaseMs = 1000;

std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The pid a dhclient pid file holds: a positive decimal number, else 0.
long ReadPid(const std::string& devicePath) {
    std::ifstream in(DevicePath(devicePath));
    std::string text;
    if (!std::getline(in, text)) {
        return 0;
    }
    // Nine digits fit a 32-bit long, so strtol cannot overflow; signs, blanks and other characters
    // are refused.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    long pid = strtol(text.c_str(), nullptr, 10);
    // A pid of 0 must not reach kill, where it would mean the whole process group.
    return pid > 0 ? pid : 0;
}

}  // namespace

// The 64-bit parameter lets a wide number be compared before any narrowing: 4294967297 is refused,
// though its low 32 bits are 1.
bool IsVlanNumber(int64_t number) {
    return number >= kFirstVlanNumber && number <= kLastVlanNumber;
}

InterfaceConfig InterfaceConfigOf(const NetworkSettingsRecord& record) {
    InterfaceConfig config;
    // A plain byte copy works because the struct mirrors the head of the record, which the
    // static_asserts in the header hold in place.
    memcpy(&config, &record, sizeof config);
    return config;
}

bool WriteInterface(const char* name, const InterfaceConfig& config, const char* mac) {
    std::string path;
    if (!FormatWithin(path, 47, "/storage0/interfaces.%s", name)) {
        // Set here so that the caller finds a reason in errno on this path too.
        errno = ENAMETOOLONG;
        return false;
    }
    std::string ip = FieldText(config.ip, sizeof config.ip);
    std::string netmask = FieldText(config.netmask, sizeof config.netmask);
    std::string broadcast = FieldText(config.broadcast, sizeof config.broadcast);
    std::string gateway = FieldText(config.gateway, sizeof config.gateway);
    std::string text = std::string("auto ") + name + "\niface " + name + " inet " +
                       (config.dhcpEnabled ? "dhcp" : "static") + "\n";
    // The three lines are written together or not at all: one empty or malformed address drops
    // them all.
    if (DottedQuadCheck(ip.c_str()) && DottedQuadCheck(netmask.c_str()) &&
        DottedQuadCheck(broadcast.c_str())) {
        text += "address " + ip + "\nnetmask " + netmask + "\nbroadcast " + broadcast + "\n";
    }
    // Checked apart from the others, because a VLAN has no gateway and still needs its address
    // lines.
    if (DottedQuadCheck(gateway.c_str())) {
        text += "gateway " + gateway + "\n";
    }
    uint16_t mtu;
    // Copied out because the packed struct may lie at an address not aligned for the field.
    memcpy(&mtu, &config.mtu, sizeof mtu);
    text += "mtu " + std::to_string(mtu) + "\n";
    if (mac != nullptr && mac[0] != '\0') {
        text += std::string("hwaddress ether ") + mac + "\n";
    }
    // Replaced whole: a failed write keeps the old file, and a link at the path is replaced,
    // never written through.
    if (!ReplaceFileAtomically(path.c_str(), text.data(), text.size(), 0644)) {
        // Logging may change errno, so the reason for the failed write is saved around it.
        const int failure = errno;
        Log("[E] WriteInterface '%s', error", path.c_str());
        errno = failure;
        return false;
    }
    return true;
}

// The order matters: the lease is released while the interface can still send, ifplugd is stopped
// before ifdown so that it cannot bring the interface up again, and a client that is still left is
// ended last.
void DownInterface(const char* name) {
    std::string pidFile;
    if (!FormatWithin(pidFile, 63, "/var/run/dhclient.%s.pid", name)) {
        return;
    }
    std::string release;
    // Without a pid file there is neither a release nor the one-second wait.
    if (SystemHelper::FileExists(pidFile.c_str()) &&
        FormatWithin(release, 63, "dhclient -r %s", name)) {
        Log("[C] Attempt dhcp release: `%s`...", release.c_str());
        RunShellCommand({"dhclient", "-r", name});
        Clock().SleepMs(kAfterReleaseMs);
    }
    std::string stopPlug;
    std::string down;
    // Both texts must fit before either command runs, so ifplugd is not stopped without the ifdown
    // that follows.
    if (FormatWithin(stopPlug, 63, "/usr/sbin/ifplugd -i %s -k", name) &&
        FormatWithin(down, 63, "ifdown -f -i /storage0/interfaces.%s %s", name, name)) {
        Log("[C] Down interface: `%s;%s`...", stopPlug.c_str(), down.c_str());
        RunShellCommand({"/usr/sbin/ifplugd", "-i", name, "-k"});
        RunShellCommand({"ifdown", "-f", "-i", "/storage0/interfaces." + std::string(name), name});
    }
    // Looked up again, since the release above may already have ended the client and removed its
    // file.
    if (SystemHelper::FileExists(pidFile.c_str())) {
        std::string kill = "kill $(cat " + pidFile + ")";
        Log("[C] Attempt to kill dhcp: `%s`...", kill.c_str());
        // The shell form would kill whatever the file names; only a plain pid is sent the signal.
        long pid = ReadPid(pidFile);
        if (pid > 0) {
            RunShellCommand({"kill", std::to_string(pid)});
        }
        // Removed even when it held no usable pid, so that a stale file does not trigger a release
        // next time.
        RunShellCommand({"rm", "-f", pidFile});
    }
}

void SetupVlanInterface(const char* base, const InterfaceConfig& config) {
    int32_t number;
    memcpy(&number, &config.number, sizeof number);
    std::string add;
    std::string name;
    std::string up;
    if (!IsVlanNumber(number)) {
        // Stored before numbers were checked: listed, and never set up.
        Log("[E] SetupVlanInterface. VLAN number %u outside %d..%d", static_cast<unsigned>(number),
            kFirstVlanNumber, kLastVlanNumber);
        return;
    }
    // All three texts are built before anything runs, so an overlong name leaves the system
    // untouched. Base eth0 with number 100 gives the name eth0.100.
    if (!FormatWithin(add, 127, "vconfig add %s %i", base, number) ||
        !FormatWithin(name, 31, "%s.%u", base, static_cast<unsigned>(number)) ||
        !FormatWithin(up, 63, "/usr/sbin/ifplugd -i %s -u1 -d1 -t1 -l -a -q -m ethtool",
                      name.c_str())) {
        return;
    }
    Log("[C] Setup vlan iface: `%s`...", add.c_str());
    RunShellCommand({"vconfig", "add", base, std::to_string(number)});
    // Written before ifplugd starts; the null mac leaves out the hwaddress line.
    WriteInterface(name.c_str(), config, nullptr);
    Log("[C] Up interface: `%s`...", up.c_str());
    RunShellCommand(
        {"/usr/sbin/ifplugd", "-i", name, "-u1", "-d1", "-t1", "-l", "-a", "-q", "-m", "ethtool"});
}

void RemoveVlanInterface(const char* base, int32_t number) {
    std::string remove;
    std::string name;
    // The range check comes first, so the signed and unsigned formats print the same number.
    if (!IsVlanNumber(number) || !FormatWithin(remove, 127, "vconfig rem %s.%i", base, number) ||
        !FormatWithin(name, 31, "%s.%u", base, static_cast<unsigned>(number))) {
        return;
    }
    // The kernel lists a VLAN device here while it exists; without the entry there is nothing to
    // take down, but the remove command still runs.
    if (SystemHelper::FileExists(("/proc/net/vlan/" + name).c_str())) {
        DownInterface(name.c_str());
    }
    Log("[C] Remove vlan iface: `%s`...", remove.c_str());
    RunShellCommand({"vconfig", "rem", name});
}
