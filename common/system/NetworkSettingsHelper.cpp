/*
 * Collects the network state shown to the user or caller: the addresses, gateway and link state of
 * the panel, its DNS servers, the ppp address and the VPN uptime; it also checks and converts MAC
 * and IPv4 texts. The status methods each fill their own fields of the caller's NetworkStatusBlock
 * and need no order among themselves. They report no errors: a failed query leaves a placeholder
 * or the earlier value in the field, or a link state of its own. Sockets, interface lists and
 * shared memory handles are released before a method returns.
 */
#include "common/system/NetworkSettingsHelper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/nimbrel/Nimbrel.h"
#include "platform/os/DevicePath.h"

namespace {

const char kInterface[] = "eth0";
const char kUptimeSegment[] = "PPPD_UPTIME";
// A route dump larger than this is cut off, and FindGateway then searches the part that was read.
constexpr size_t kRouteBufferSize = 8192;
constexpr uint32_t kRouteSequence = 1;

void SetText(char* field, size_t size, const char* text) {
    snprintf(field, size, "%s", text);
}

template <size_t N>
void SetText(char (&field)[N], const char* text) {
    SetText(field, N, text);
}

// An address that cannot be turned into text leaves the field as it was, so a placeholder written
// earlier stays.
template <size_t N>
void SetAddress(char (&field)[N], const struct in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) {
        SetText(field, text);
    }
}

// One ioctl of eth0 on the datagram socket; the answer in request.
bool QueryInterface(int fd, unsigned long command, struct ifreq& request) {
    // Clearing the request terminates the name, of which strncpy copies at most IFNAMSIZ - 1
    // characters, and removes the answer of the previous query.
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, kInterface, IFNAMSIZ - 1);
    return ioctl(fd, command, &request) == 0;
}

// The address must be of family AF_INET, which is not checked here. The result refers into the
// argument and lives no longer than it does.
const struct in_addr& Ipv4Of(const struct sockaddr& address) {
    return reinterpret_cast<const struct sockaddr_in*>(&address)->sin_addr;
}

// Owns a descriptor and closes it on every way out of a method. Copying is deleted because two
// owners would close the same number twice; a negative value means nothing to close.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Reads the route dump into buffer, up to its end or as much as fits; the bytes read, or -1 on an
// error reply or a failed read.
int ReadRouteDump(int fd, uint32_t portId, char* buffer, size_t size) {
    size_t filled = 0;
    bool done = false;
    while (!done && filled < size) {
        ssize_t got = recv(fd, buffer + filled, size - filled, 0);
        if (got <= 0) {
            return -1;
        }
        auto* first = reinterpret_cast<struct nlmsghdr*>(buffer + filled);
        // Only replies to this request count.
        if (NLMSG_OK(first, static_cast<size_t>(got)) &&
            (first->nlmsg_seq != kRouteSequence || first->nlmsg_pid != portId)) {
            // filled stays as it is, so the next receive overwrites the foreign reply.
            continue;
        }
        int left = static_cast<int>(got);
        // One receive can carry several messages. The dump ends with NLMSG_DONE; a message without
        // NLM_F_MULTI is a complete answer by itself, and waiting for more after it would only run
        // into the time-out.
        for (auto* header = first; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_ERROR) {
                return -1;
            }
            // The end may share a read with the last routes.
            done = done || header->nlmsg_type == NLMSG_DONE ||
                   (header->nlmsg_flags & NLM_F_MULTI) == 0;
        }
        filled += static_cast<size_t>(got);
    }
    return static_cast<int>(filled);
}

// The gateway of the first main-table IPv4 route that has one other than 0.0.0.0.
bool FindGateway(const char* buffer, int length, struct in_addr* gateway) {
    int left = length;
    for (auto* header = reinterpret_cast<const struct nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != RTM_NEWROUTE) {
            continue;
        }
        auto* route = static_cast<const struct rtmsg*>(NLMSG_DATA(header));
        if (route->rtm_family != AF_INET || route->rtm_table != RT_TABLE_MAIN) {
            continue;
        }
        int attributesLeft = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLeft);
             attribute = RTA_NEXT(attribute, attributesLeft)) {
            // The length check keeps the copy below from reading past a short attribute.
            if (attribute->rta_type != RTA_GATEWAY ||
                RTA_PAYLOAD(attribute) < sizeof(struct in_addr)) {
                continue;
            }
            struct in_addr found;
            memcpy(&found, RTA_DATA(attribute), sizeof found);
            if (found.s_addr != 0) {
                *gateway = found;
                return true;
            }
        }
    }
    return false;
}

bool IsHexDigit(char c) {
    return isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The scan pattern alone lets spaces, signs and one-digit values through: the text must be
// exactly six hexadecimal pairs with ':' between them.
bool HasMacShape(const char* text) {
    // Looks at most one character past the expected length, which is enough to tell a longer text
    // apart.
    if (strnlen(text, NetworkSettingsHelper::kMacTextLength + 1) !=
        NetworkSettingsHelper::kMacTextLength) {
        return false;
    }
    for (size_t i = 0; i < NetworkSettingsHelper::kMacTextLength; ++i) {
        // Indexes 2, 5, 8, 11 and 14 hold the separators, the others the digits.
        bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !IsHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

// The lowest bit of the first octet marks a group address: 0x01 is refused, 0x02 passes. The test
// for equal octets also refuses the all-zero address.
bool IsUnicastAndVaried(const uint8_t* mac) {
    bool allEqual = true;
    for (int i = 1; i < 6; ++i) {
        allEqual = allEqual && mac[i] == mac[0];
    }
    return !allEqual && (mac[0] & 1) == 0;
}

}  // namespace

// Writes a placeholder into each field first and then replaces those the kernel answers for. The
// queries stand alone, so a missing broadcast address does not keep the others from being filled.
void NetworkSettingsHelper::GetInterfaceAddresses(NetworkStatusBlock& status) {
    SetText(status.mac, "obtaining a MAC address");
    SetText(status.ip, "obtaining an ip address");
    SetText(status.netmask, "obtaining a mask address");
    SetText(status.broadcast, "obtaining a Bcast address");
    // The socket only gives the ioctls something to act on; nothing is sent through it.
    Descriptor socketFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socketFd.Get() < 0) {
        return;
    }
    struct ifreq request;
    if (QueryInterface(socketFd.Get(), SIOCGIFHWADDR, request)) {
        const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        snprintf(status.mac, sizeof status.mac, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1],
                 mac[2], mac[3], mac[4], mac[5]);
    }
    if (QueryInterface(socketFd.Get(), SIOCGIFADDR, request)) {
        SetAddress(status.ip, Ipv4Of(request.ifr_addr));
    }
    if (QueryInterface(socketFd.Get(), SIOCGIFNETMASK, request)) {
        SetAddress(status.netmask, Ipv4Of(request.ifr_netmask));
    }
    if (QueryInterface(socketFd.Get(), SIOCGIFBRDADDR, request)) {
        SetAddress(status.broadcast, Ipv4Of(request.ifr_broadaddr));
    }
}

// Asks the kernel for its IPv4 routes over a netlink socket and takes the gateway from the dump.
// An early return leaves the placeholder in place.
void NetworkSettingsHelper::GetDefaultGateway(NetworkStatusBlock& status) {
    SetText(status.gateway, "obtaining a gateway");
    Descriptor socketFd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socketFd.Get() < 0) {
        return;
    }
    // A dump that never ends must not hold the caller for good.
    struct timeval timeout = {1, 0};
    setsockopt(socketFd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    struct sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    socklen_t localLength = sizeof local;
    // The kernel chooses the port id (the process id unless another socket of the process holds
    // it); replies carry that id.
    if (bind(socketFd.Get(), reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(socketFd.Get(), reinterpret_cast<struct sockaddr*>(&local), &localLength) !=
            0) {
        return;
    }

    struct {
        struct nlmsghdr header;
        struct rtmsg route;
    } request = {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kRouteSequence;
    request.header.nlmsg_pid = static_cast<uint32_t>(getpid());
    request.route.rtm_family = AF_INET;
    if (send(socketFd.Get(), &request, request.header.nlmsg_len, 0) < 0) {
        return;
    }
    // Aligned because the bytes are read through nlmsghdr pointers.
    alignas(struct nlmsghdr) char buffer[kRouteBufferSize];
    int length = ReadRouteDump(socketFd.Get(), local.nl_pid, buffer, sizeof buffer);
    struct in_addr gateway;
    if (length > 0 && FindGateway(buffer, length, &gateway)) {
        SetAddress(status.gateway, gateway);
    }
}

// An unreadable file leaves both fields untouched. A readable one empties them first, so that
// servers of an earlier call do not linger when the file now names fewer.
void NetworkSettingsHelper::GetDnsServers(NetworkStatusBlock& status) {
    std::ifstream file(DevicePath("/etc/resolv.conf"));
    if (!file) {
        return;
    }
    status.primaryDns[0] = '\0';
    status.secondaryDns[0] = '\0';
    char* fields[] = {status.primaryDns, status.secondaryDns};
    size_t found = 0;
    std::string line;
    while (found < 2 && std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string server;
        if (!(words >> keyword >> server) || keyword != "nameserver") {
            continue;
        }
        struct in_addr address;
        // The fields hold IPv4 texts only.
        if (inet_pton(AF_INET, server.c_str(), &address) != 1) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        // found moves on only for an accepted address, so skipped lines leave no gap. The size of
        // primaryDns serves both fields, so secondaryDns must not be smaller.
        SetText(fields[found++], sizeof status.primaryDns, text);
    }
}

// Judges eth0 by its first IPv4 entry: IFF_UP says that the interface is switched on, IFF_RUNNING
// that it is also operational. Without an IPv4 entry for eth0, linkState keeps its earlier value.
void NetworkSettingsHelper::GetLinkState(NetworkStatusBlock& status) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        status.linkState = kLinkListUnreadable;
        return;
    }
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            strcmp(entry->ifa_name, kInterface) != 0) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) == 0) {
            status.linkState = kLinkDown;
        } else if ((entry->ifa_flags & IFF_RUNNING) != 0) {
            status.linkState = kLinkRunning;
        } else {
            status.linkState = kLinkUpNotRunning;
        }
        break;
    }
    freeifaddrs(list);
}

// The text is emptied first, so an empty text means no address. The first IPv4 entry with "ppp" in
// its name decides: when it is down the search ends there, even if a later one is up.
void NetworkSettingsHelper::GetPppAddress(char* text, size_t size) {
    if (text == nullptr || size == 0) {
        return;
    }
    text[0] = '\0';
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return;
    }
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            strstr(entry->ifa_name, "ppp") == nullptr) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) != 0) {
            char address[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &Ipv4Of(*entry->ifa_addr), address, sizeof address) != nullptr) {
                SetText(text, size, address);
            }
        }
        break;
    }
    freeifaddrs(list);
}

// Copies the first 4 bytes of the segment as they are stored. out is written only when the result
// is true.
bool NetworkSettingsHelper::GetVpnUptime(uint32_t* out) {
    if (out == nullptr || GetSharedMemAllocSize(kUptimeSegment) < 4) {
        return false;
    }
    IpcSharedMemHandle handle = OpenIpcSharedMem(kUptimeSegment, 4);
    if (handle == 0) {
        return false;
    }
    void* address = nullptr;
    size_t size = 0;
    bool read = false;
    // Here a result other than 0 means success. The size is checked again because the segment was
    // first measured before it was opened.
    if (RetreiveIpcSharedMemAddress(handle, &address, &size) != 0 && size >= 4) {
        memcpy(out, address, 4);
        read = true;
    }
    CloseIpcSharedMem(&handle);
    return read;
}

bool NetworkSettingsHelper::IsValidMac(const char* text) {
    uint8_t mac[6];
    return ParseMac(text, mac);
}

// Scans into a local array and copies at the end, so mac, which needs room for 6 bytes, is
// untouched on failure. Digits of either letter case are accepted.
bool NetworkSettingsHelper::ParseMac(const char* text, uint8_t* mac) {
    if (text == nullptr || mac == nullptr || !HasMacShape(text)) {
        return false;
    }
    uint8_t bytes[6];
    int consumed = 0;
    int values = sscanf(text, "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%hhx%n", &bytes[0], &bytes[1],
                        &bytes[2], &bytes[3], &bytes[4], &bytes[5], &consumed);
    if (values != 6 || consumed != static_cast<int>(kMacTextLength) || !IsUnicastAndVaried(bytes)) {
        return false;
    }
    memcpy(mac, bytes, sizeof bytes);
    return true;
}

// Writes lower-case digits, while GetInterfaceAddresses shows upper-case ones. An address that
// ParseMac would refuse for its value is refused here too.
bool NetworkSettingsHelper::FormatMac(const uint8_t* mac, char* text, size_t size) {
    if (mac == nullptr || text == nullptr || !IsUnicastAndVaried(mac)) {
        return false;
    }
    int written = snprintf(text, size, "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", mac[0], mac[1],
                           mac[2], mac[3], mac[4], mac[5]);
    // snprintf returns the length of the full text, 17, even when it had to cut it. With a size of
    // 17 the last digit gives way to the NUL, and only the second check notices that.
    return written == static_cast<int>(kMacTextLength) && size > kMacTextLength;
}

bool NetworkSettingsHelper::IsValidIpv4(const char* text) {
    if (text == nullptr || strnlen(text, 33) > 32) {
        return false;
    }
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        // In "1.2.3" the NUL stands where the third dot is expected, and the check ends before
        // anything behind it is read.
        if (part > 0 && *p++ != '.') {
            return false;
        }
        int digits = 0;
        int value = 0;
        const char* start = p;
        // Takes up to four digits, so that a part that is too long shows as digits == 4 while
        // value stays at 9999 or less.
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            value = value * 10 + (*p++ - '0');
            ++digits;
        }
        // A leading zero reads as octal in the system tools that take these texts.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *start == '0')) {
            return false;
        }
    }
    // Text behind the fourth part, such as a port or a space, makes the address invalid.
    return *p == '\0';
}
